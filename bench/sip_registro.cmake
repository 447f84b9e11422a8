# Um REGISTER (desafio digest e 200) contra um kamailio em loopback: mediana e p99.
brivo_bench(sip_registro
  FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_registro.cpp
         ${CMAKE_SOURCE_DIR}/tests/apoio/kamailio_processo.cpp
         ${CMAKE_SOURCE_DIR}/tests/apoio/kamailio.cpp
         ${CMAKE_SOURCE_DIR}/tests/apoio/pki_teste.cpp
  DEPENDE brivo_sip_pilha brivo_nucleo)
target_compile_definitions(bench_sip_registro PRIVATE BRIVO_DIR_BUILD="${CMAKE_BINARY_DIR}")
