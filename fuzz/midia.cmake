# Leitores de entrada de fora da mídia: SDP do par e datagramas RTP.
# Sementes em fuzz/sementes/sdp e fuzz/sementes/rtp.
brivo_fuzz(sdp FONTES ${CMAKE_CURRENT_LIST_DIR}/midia_sdp.cpp DEPENDE brivo_midia)
brivo_fuzz(rtp FONTES ${CMAKE_CURRENT_LIST_DIR}/midia_rtp.cpp DEPENDE brivo_midia)
