brivo_bench(diagnostico FONTES ${CMAKE_CURRENT_SOURCE_DIR}/diagnostico_bench.cpp DEPENDE brivo_diagnostico)
