# A camada de mensagens SIP: toda mensagem e URI de fora passa por estes leitores.
# A biblioteca também leva a instrumentação de cobertura, senão o libFuzzer só enxerga o alvo.
target_compile_options(brivo_sip_pilha PRIVATE -fsanitize=fuzzer-no-link)
brivo_fuzz(sip_mensagem FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_mensagem.cpp DEPENDE brivo_sip_pilha)
brivo_fuzz(sip_uri FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_uri.cpp DEPENDE brivo_sip_pilha)
