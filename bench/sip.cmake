# A camada de mensagens SIP: leitura e escrita de um INVITE com SDP e de um 200 a REGISTER.
brivo_bench(sip_mensagens FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_mensagens.cpp DEPENDE brivo_sip_pilha)
