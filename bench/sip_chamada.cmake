# Ida e volta de um INVITE (407 do proxy, INVITE autenticado, 200) pelo kamailio de chamadas até
# um baresip que atende sozinho: mediana e p99.
brivo_bench(sip_chamada
  FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_chamada.cpp
         ${CMAKE_SOURCE_DIR}/tests/apoio/kamailio_processo.cpp
         ${CMAKE_SOURCE_DIR}/tests/apoio/kamailio.cpp
         ${CMAKE_SOURCE_DIR}/tests/apoio/pki_teste.cpp
         ${CMAKE_SOURCE_DIR}/tests/apoio/baresip.cpp
  DEPENDE brivo_sip_dialogo brivo_nucleo)
target_compile_definitions(bench_sip_chamada PRIVATE BRIVO_DIR_BUILD="${CMAKE_BINARY_DIR}")
