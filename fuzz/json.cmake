# Leitura estrita de JSON (respostas do painel, argumentos dos comandos).
brivo_fuzz(json FONTES ${CMAKE_CURRENT_SOURCE_DIR}/json_fuzz.cpp DEPENDE brivo_nucleo)
