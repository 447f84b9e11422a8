# O trabalho de um período de áudio em cada sentido, o reamostrador por bloco de 20 ms e, com um
# servidor de som (scripts/servicos-de-teste.sh), a latência de ida e volta pelos null sinks.
brivo_bench(audio FONTES ${CMAKE_CURRENT_LIST_DIR}/audio_bench.cpp
            ${CMAKE_SOURCE_DIR}/tests/apoio/plataforma_audio_falsa.cpp
            DEPENDE brivo_midia brivo_plataforma)
# Com servidor de som, a medida de ida e volta toca nos mesmos null sinks dos testes de áudio.
set_tests_properties(bench_audio PROPERTIES RESOURCE_LOCK audio)
