# Um REGISTER (desafio digest e 200) contra um kamailio em loopback: a pilha aquecida (mediana e
# p99) e o processo sem janela inteiro contra um baresip, frio e quente, visto no fio. Usa o
# kamailio, o baresip e o driver dos testes (tests/apoio), que pedem o GoogleTest.
if(TARGET brivo_apoio_testes)
  brivo_bench(sip_registro FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_registro.cpp
    DEPENDE brivo_sip_pilha brivo_apoio_testes
    FUMACA "--benchmark_filter=BM_RegistroKamailio|BM_RegistroDoProcesso/1/")
  if(TARGET brivo-tui-comandos)
    add_dependencies(bench_sip_registro brivo-tui-comandos)
  endif()
endif()
