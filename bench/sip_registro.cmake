# Um REGISTER (desafio digest e 200) contra um kamailio em loopback: mediana e p99. Usa o
# kamailio dos testes (tests/apoio), que pede o GoogleTest.
if(TARGET brivo_apoio_testes)
  brivo_bench(sip_registro FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_registro.cpp
    DEPENDE brivo_sip_pilha brivo_apoio_testes)
endif()
