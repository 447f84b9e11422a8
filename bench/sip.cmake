# A camada de mensagens SIP: leitura e escrita de um INVITE com SDP e de um 200 a REGISTER.
brivo_bench(sip_mensagens FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_mensagens.cpp ${CMAKE_CURRENT_SOURCE_DIR}/contador_alocacoes.cpp
  DEPENDE brivo_sip_pilha)
# Instruções (callgrind) e alocações por leitura e escrita das mensagens de bench/dados:
# rode bench/sip_instrucoes.sh.
add_executable(bench_sip_instrucoes ${CMAKE_CURRENT_SOURCE_DIR}/sip_instrucoes.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/contador_alocacoes.cpp)
target_include_directories(bench_sip_instrucoes PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(bench_sip_instrucoes PRIVATE brivo_sip_pilha)
target_compile_definitions(bench_sip_instrucoes PRIVATE BRIVO_DIR_BENCH="${CMAKE_CURRENT_SOURCE_DIR}")
