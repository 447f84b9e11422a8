# A mídia do processo sem janela inteiro numa chamada pelo kamailio, medida de fora contra o
# baresip no mesmo papel: latência em cada sentido, ritmo de envio (sem e com carga) e a deriva
# numa chamada longa com o par adiantado. Usa os apoios dos testes (kamailio, baresip, rtkit, o
# driver), que pedem o GoogleTest, e os dispositivos virtuais de scripts/servicos-de-teste.sh.
if(TARGET brivo_apoio_testes)
  pkg_check_modules(PULSE_SIMPLES REQUIRED IMPORTED_TARGET libpulse-simple)
  brivo_bench(processo_midia
    FONTES ${CMAKE_CURRENT_LIST_DIR}/processo_midia.cpp
    DEPENDE brivo_midia brivo_sip_pilha brivo_apoio_testes PkgConfig::PULSE_SIMPLES
    # As medidas duram minutos; a fumaça roda uma rodada curta de cada (com carga na latência).
    FUMACA "--benchmark_filter=BM_MidiaDoProcesso/2/1/1/|BM_DerivaDoProcesso/4/100/")
  if(TARGET brivo-tui-comandos)
    add_dependencies(bench_processo_midia brivo-tui-comandos)
  endif()
  # Os cliques são ouvidos no alto-falante e no microfone virtuais, que os testes de áudio também
  # tocam: corre sozinho, como eles. Uma medida que não se completa (cliques não ouvidos, chamada
  # que cai) é pulada com erro pelo benchmark, que ainda sai com 0: a fumaça falha por ela.
  set_tests_properties(bench_processo_midia PROPERTIES RUN_SERIAL TRUE FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
endif()
