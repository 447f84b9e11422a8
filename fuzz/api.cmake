# Respostas do painel e o argumento de painel_entrar (leitores estritos de src/api).
# Os leitores entram como fonte do alvo para o libFuzzer enxergar a cobertura deles.
brivo_fuzz(api_respostas
  FONTES ${CMAKE_CURRENT_LIST_DIR}/api_respostas.cpp ${CMAKE_SOURCE_DIR}/src/api/respostas_entrada.cpp
         ${CMAKE_SOURCE_DIR}/src/api/perfil.cpp
  DEPENDE brivo_api)
