brivo_bench(nucleo FONTES ${CMAKE_CURRENT_SOURCE_DIR}/nucleo_bench.cpp DEPENDE brivo_nucleo)
