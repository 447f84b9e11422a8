# Respostas do painel e o argumento de painel_entrar (leitores estritos de src/api).
brivo_fuzz(api_respostas FONTES ${CMAKE_CURRENT_LIST_DIR}/api_respostas.cpp DEPENDE brivo_api)
