# O despachante roda na thread principal a cada consulta da página (várias por segundo).
brivo_bench(app FONTES ${CMAKE_CURRENT_SOURCE_DIR}/app_bench.cpp DEPENDE brivo_core)
