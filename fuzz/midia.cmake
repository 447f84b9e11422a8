# Leitores de entrada de fora da mídia: SDP do par, datagramas RTP e a recepção de uma chamada
# (filtro, leitura, buffer de jitter). Sementes em fuzz/sementes/sdp, fuzz/sementes/rtp e
# fuzz/sementes/recepcao_rtp.
brivo_fuzz(sdp FONTES ${CMAKE_CURRENT_LIST_DIR}/midia_sdp.cpp DEPENDE brivo_midia)
brivo_fuzz(rtp FONTES ${CMAKE_CURRENT_LIST_DIR}/midia_rtp.cpp DEPENDE brivo_midia)
brivo_fuzz(recepcao_rtp FONTES ${CMAKE_CURRENT_LIST_DIR}/midia_recepcao.cpp DEPENDE brivo_midia)
