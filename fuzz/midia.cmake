# Leitores de entrada de fora da mídia: SDP do par e datagramas RTP.
# Sementes em fuzz/sementes/sdp e fuzz/sementes/rtp.
# Os leitores entram como fonte do próprio alvo, e não pela biblioteca brivo_midia, para que
# o libFuzzer instrumente a cobertura deles (o -fsanitize=fuzzer só vale nas fontes do alvo).
set(midia_fonte ${CMAKE_SOURCE_DIR}/src/midia)
brivo_fuzz(sdp
  FONTES ${CMAKE_CURRENT_LIST_DIR}/midia_sdp.cpp ${midia_fonte}/sdp_remoto.cpp
         ${midia_fonte}/sdp_reescrita.cpp)
brivo_fuzz(rtp
  FONTES ${CMAKE_CURRENT_LIST_DIR}/midia_rtp.cpp ${midia_fonte}/rtp_pacote.cpp)
