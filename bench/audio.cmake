# O trabalho de um período de áudio em cada sentido, o reamostrador por bloco de 20 ms e, com um
# servidor de som (scripts/servicos-de-teste.sh), a latência de ida e volta pelos null sinks.
# A plataforma de áudio falsa vem do apoio dos testes.
if(TARGET brivo_apoio_testes)
  brivo_bench(audio FONTES ${CMAKE_CURRENT_LIST_DIR}/audio_bench.cpp
              DEPENDE brivo_midia brivo_plataforma brivo_apoio_testes)
  # Com servidor de som, a medida de ida e volta toca nos mesmos null sinks dos testes de áudio.
  set_tests_properties(bench_audio PROPERTIES RESOURCE_LOCK audio)
endif()
