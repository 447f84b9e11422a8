// O contrato da página com o aplicativo, escrito uma vez: o nome de cada comando que a página
// chama (uma função por comando), as fases da chamada, os estados do registro e as situações da
// bandeja como o núcleo os escreve. Nenhum outro arquivo da página escreve o nome de um comando: chama a função daqui. O
// teste do contrato (testes/contrato) confere cada nome contra a tabela do núcleo e a da casca.
//
// As funções são montadas sobre a porta da ponte (`invocar`, `casca` de ponte.js); os módulos
// que recebem a porta de quem os cria (para os testes passarem uma falsa) montam as suas com
// criarComandosNucleo(invocar) e criarComandosCasca(casca).
import { casca as cascaDaPonte, invocar as invocarDaPonte } from "./ponte.js";

/** As fases da chamada (tui_estado_chamada, campo `fase`). */
export const FASE = Object.freeze({
  ociosa: "ociosa",
  chamando: "chamando",
  tocando: "tocando",
  emChamada: "em_chamada",
  encerrada: "encerrada",
});

/** Os estados do registro do ramal (sip_estado e sip_conectar, campo `estado`). */
export const REGISTRO = Object.freeze({
  desconectado: "desconectado",
  conectando: "conectando",
  registrado: "registrado",
  falha: "falha",
});

/** A situação que a dica da bandeja mostra (tray_situacao, argumento `situacao`). */
export const SITUACAO_BANDEJA = Object.freeze({
  disponivel: "disponivel",
  desconectado: "desconectado",
  emChamada: "em_chamada",
  tocando: "tocando",
});

/** Os comandos do núcleo sobre `invocar(cmd, args)`, que resolve com a resposta ou rejeita com o texto do erro. */
export function criarComandosNucleo(invocar) {
  return {
    // Entrada no painel e sessão.
    entrar: (credenciais) => invocar("painel_entrar", { credenciais }),
    solicitarCodigo: (pedido) => invocar("painel_solicitar_codigo", pedido),
    entrarComCodigo: (pedido) => invocar("painel_entrar_codigo", pedido),
    confirmar2fa: (pedido) => invocar("painel_confirmar_2fa", pedido),
    gerarQr: (baseUrl) => invocar("painel_qr_gerar", { baseUrl }),
    estadoQr: (baseUrl, codigo) => invocar("painel_qr_status", { baseUrl, codigo }),
    restaurarSessao: () => invocar("painel_restaurar_sessao", {}),
    sairDoPainel: () => invocar("painel_sair", {}),
    usuario: () => invocar("painel_usuario", {}),
    // Histórico e contatos.
    historico: (quantidade) => invocar("painel_historico", { quantidade }),
    buscarContatos: (termo) => invocar("painel_buscar_contatos", { termo }),
    identificar: (numero) => invocar("tui_identificar", { numero }),
    contatoAtual: () => invocar("tui_contato_atual"),
    // Ramal.
    conectarSip: (conta) => invocar("sip_conectar", { conta }),
    estadoSip: () => invocar("sip_estado", {}),
    desconectarSip: () => invocar("sip_desconectar", {}),
    sondarCentral: () => invocar("sip_sondar"),
    // Chamada.
    discar: (numero, dispositivos) => invocar("tui_discar", { numero, dispositivos }),
    estadoChamada: () => invocar("tui_estado_chamada"),
    tocando: () => invocar("tui_tocando"),
    atender: (dispositivos) => invocar("tui_atender", { dispositivos }),
    recusar: () => invocar("tui_recusar"),
    desligar: () => invocar("tui_desligar"),
    mudo: (mudo) => invocar("tui_mudo", { mudo }),
    espera: (emEspera) => invocar("tui_espera", { emEspera }),
    dtmf: (digito) => invocar("tui_dtmf", { digito }),
    transferir: (destino) => invocar("tui_transferir", { destino }),
    pendente: () => invocar("tui_pendente"),
    // Áudio.
    dispositivos: () => invocar("tui_dispositivos", {}),
    testarMicrofone: (nome) => invocar("audio_teste_microfone", { nome }),
    nivelDoTeste: () => invocar("audio_teste_nivel", {}),
    pararTeste: () => invocar("audio_teste_parar", {}),
    testarSaida: (nome) => invocar("audio_testar_saida", { nome }),
    // Aplicativo.
    situacaoBandeja: (situacao, detalhe) => invocar("tray_situacao", { situacao, detalhe }),
    definirInicioAutomatico: (habilitado) => invocar("definir_inicio_automatico", { habilitado }),
    inicioAutomaticoHabilitado: () => invocar("inicio_automatico_habilitado", {}),
    // Log.
    linhasDoLog: (desde) => invocar("log_linhas", { desde }),
    textoDoLog: () => invocar("log_texto"),
    limparLog: () => invocar("log_limpar"),
    nivelDoLog: (nivel) => invocar("log_nivel", { nivel }),
    registrarNoLog: (nivel, mensagem) => invocar("log_registrar", { nivel, mensagem }),
  };
}

/**
 * As operações da casca sobre `casca(operacao, args)`. As da janela agem sobre a que chamou, ou
 * sobre a de `alvo` ({label}).
 */
export function criarComandosCasca(casca) {
  return {
    // Janela.
    mostrarJanela: (alvo) => casca("window|show", alvo),
    desminimizarJanela: (alvo) => casca("window|unminimize", alvo),
    focarJanela: (alvo) => casca("window|set_focus", alvo),
    esconderJanela: () => casca("window|hide"),
    fecharJanela: () => casca("window|close"),
    arrastarJanela: () => casca("window|start_dragging"),
    definirTamanho: (width, height) => casca("window|set_size", { width, height }),
    definirTamanhoMinimo: (width, height) => casca("window|set_min_size", { width, height }),
    definirRedimensionavel: (value) => casca("window|set_resizable", { value }),
    centralizarJanela: () => casca("window|center", {}),
    escalaDaJanela: () => casca("window|scale_factor", {}),
    // Visões web.
    criarJanela: (options) => casca("webview|create_webview_window", { options }),
    visoes: () => casca("webview|get_all_webviews", {}),
    // Aplicativo.
    versao: () => casca("app|version", {}),
    // Notificações.
    notificacaoPermitida: () => casca("notification|is_permission_granted"),
    pedirPermissaoDeNotificacao: () => casca("notification|request_permission"),
    notificar: (title, body) => casca("notification|notify", { title, body }),
    // Atualização e processo.
    verificarAtualizacao: () => casca("updater|check"),
    baixarEInstalar: (id) => casca("updater|download_and_install", { id }),
    reiniciar: () => casca("process|restart"),
  };
}

/** Para uma operação cujo fracasso não ajuda o usuário (esconder, fechar, arrastar a janela). */
export const emSilencio = (promessa) => promessa.catch(() => undefined);

/** Os comandos do núcleo pela ponte da página. */
export const nucleo = criarComandosNucleo(invocarDaPonte);
/** As operações da casca pela ponte da página. */
export const aplicativo = criarComandosCasca(cascaDaPonte);
