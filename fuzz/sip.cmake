# A camada de mensagens SIP: toda mensagem e URI de fora passa por estes leitores.
brivo_fuzz(sip_mensagem FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_mensagem.cpp DEPENDE brivo_sip_pilha)
brivo_fuzz(sip_uri FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_uri.cpp DEPENDE brivo_sip_pilha)
