# O aplicativo com janela inteiro (o brivo-tui e os processos do WebKit): partida, CPU, despertares
# e memória na primeira tela, no discador, escondido, numa chamada e depois dela. Um programa de
# medida (minutos por rodada), não um Google Benchmark: fica fora da fumaça.
if(TARGET brivo-tui AND TARGET brivo_apoio_testes)
  pkg_check_modules(JANELA_BENCH REQUIRED IMPORTED_TARGET gio-2.0 x11 xtst)
  add_executable(bench_janela ${CMAKE_CURRENT_SOURCE_DIR}/janela_arvore.cpp)
  target_include_directories(bench_janela PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(bench_janela PRIVATE brivo_apoio_testes PkgConfig::JANELA_BENCH)
  brivo_usar_pre_compilados(bench_janela)
  add_dependencies(bench_janela brivo-tui brivo-tui-comandos)
endif()
