# Links brivotui:// (notificação de URLs abertas: JSON, URL Standard, número). No build de fuzz o
# alvo compila só o leitor dos links: ligar brivo_app puxaria o agente SIP inteiro, que nada aqui
# exercita, e ele é a maior parte do build dos alvos.
if(BRIVO_FUZZ)
  brivo_fuzz(app_links FONTES ${CMAKE_CURRENT_SOURCE_DIR}/app_links.cpp
             ${CMAKE_SOURCE_DIR}/src/app/link_profundo.cpp DEPENDE brivo_nucleo)
else()
  brivo_fuzz(app_links FONTES ${CMAKE_CURRENT_SOURCE_DIR}/app_links.cpp DEPENDE brivo_app)
endif()
