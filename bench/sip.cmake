# A camada de mensagens SIP: leitura e escrita de um INVITE com SDP e de um 200 a REGISTER.
# O contador de alocações substitui o operator new global dos dois executáveis que o ligam.
# O -Wmismatched-new-delete do GCC é falso ali: o par substituto usa malloc/free dos dois lados.
add_library(brivo_contador_alocacoes OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/contador_alocacoes.cpp)
target_compile_options(brivo_contador_alocacoes PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
brivo_bench(sip_mensagens FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_mensagens.cpp
  DEPENDE brivo_sip_pilha brivo_contador_alocacoes)
# Instruções (callgrind) e alocações por leitura e escrita das mensagens de bench/dados:
# rode bench/sip_instrucoes.sh.
# Lê os dados pelas pastas do apoio dos testes.
if(TARGET brivo_apoio_testes)
  add_executable(bench_sip_instrucoes ${CMAKE_CURRENT_SOURCE_DIR}/sip_instrucoes.cpp)
  target_link_libraries(bench_sip_instrucoes PRIVATE brivo_sip_pilha brivo_contador_alocacoes brivo_apoio_testes)
  brivo_usar_pre_compilados(bench_sip_instrucoes)
endif()
