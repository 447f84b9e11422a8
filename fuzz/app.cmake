# Links brivotui:// (notificação de URLs abertas: JSON, URL Standard, número).
brivo_fuzz(app_links FONTES ${CMAKE_CURRENT_SOURCE_DIR}/app_links.cpp DEPENDE brivo_app)
