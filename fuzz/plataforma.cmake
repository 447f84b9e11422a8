# O que o atualizador lê de fora: o manifesto, o arquivo de assinatura do minisign (com o base64)
# e versões semânticas. No build de fuzz só esses leitores compilam, sem o resto da plataforma (e
# com a libcrypto ligada de verdade, sem a pilha SIP que a abre no primeiro uso).
if(BRIVO_FUZZ)
  brivo_fuzz(atualizacao FONTES ${CMAKE_CURRENT_SOURCE_DIR}/plataforma_atualizacao.cpp
             ${CMAKE_SOURCE_DIR}/src/plataforma/manifesto_atualizacao.cpp
             ${CMAKE_SOURCE_DIR}/src/plataforma/assinatura_minisign.cpp
             ${CMAKE_SOURCE_DIR}/src/plataforma/versao_semantica.cpp DEPENDE brivo_nucleo OpenSSL::Crypto)
else()
  brivo_fuzz(atualizacao FONTES ${CMAKE_CURRENT_SOURCE_DIR}/plataforma_atualizacao.cpp DEPENDE brivo_plataforma)
endif()
