# Custos por pacote do caminho de mídia: G.711 de um quadro, leitura de um pacote RTP, leitura
# de uma resposta SDP típica de central.
brivo_bench(midia FONTES ${CMAKE_CURRENT_LIST_DIR}/midia_bench.cpp DEPENDE brivo_midia)
