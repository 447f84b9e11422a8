# A chamada feita, de ponta a ponta: ida e volta de um INVITE (407 do proxy, INVITE autenticado,
# 200) pelo kamailio de chamadas até um baresip que atende sozinho, a nossa e a de um baresip
# chamador (mediana e p99); e CPU, memória, threads e bibliotecas do processo sem janela inteiro,
# registrado e numa chamada, contra as do baresip. Usa os apoios dos testes (baresip, o driver),
# que pedem o GoogleTest.
if(TARGET brivo_apoio_testes)
  brivo_bench(sip_chamada
    FONTES ${CMAKE_CURRENT_SOURCE_DIR}/sip_chamada.cpp
    DEPENDE brivo_sip_dialogo brivo_apoio_testes
    # As chamadas medidas duram minutos; a fumaça roda a ida e volta do INVITE e uma rodada
    # curta do processo numa chamada (precisa dos serviços de teste, como a suíte no CI).
    FUMACA "--benchmark_filter=BM_Convite|BM_ProcessoNumaChamada/1/")
  if(TARGET brivo-tui-comandos)
    add_dependencies(bench_sip_chamada brivo-tui-comandos)
  endif()
endif()
