# A camada de mensagens SIP: toda mensagem e URI de fora passa por estes leitores.
brivo_fuzz(sip_mensagem FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_mensagem.cpp DEPENDE brivo_sip_pilha)
brivo_fuzz(sip_uri FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_uri.cpp DEPENDE brivo_sip_pilha)
# A camada de diálogos: casamento de diálogos e pedidos no diálogo com mensagens hostis.
brivo_fuzz(sip_dialogo FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_dialogo.cpp DEPENDE brivo_sip_dialogo)
