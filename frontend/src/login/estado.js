// O estado da tela de entrada e as operações que o mudam, sem Preact: a loja guarda o estado
// e avisa quem ouve; as operações leem a loja na hora em que agem (nunca uma cópia velha).
// Nenhuma operação escreve a senha em lugar algum além do estado e do comando que a leva; o
// formulário guardado (sem a senha) é da moldura.
import { criarComandosNucleo, REGISTRO } from "../contrato.js";

export const TEXTOS = {
  faltaUsuarioSenha: "Informe usuário e senha para continuar.",
  faltaContato: "Informe seu e-mail ou telefone.",
  codigoAcesso: "Digite o código de 9 dígitos.",
  codigo2fa: "Digite o código de 6 dígitos do autenticador.",
  semConta: "O painel não devolveu a configuração do ramal.",
  destinoPadrao: "seu contato",
};

export function enderecoPainel(painel, apiPadrao) {
  return (painel.base_url ?? "").trim() || apiPadrao;
}

export function apenasDigitos(texto, maximo) {
  return String(texto ?? "").replace(/\D+/g, "").slice(0, maximo);
}

export function nomeCanal(tipo) {
  if (tipo === "email") return "E-mail";
  if (tipo === "whatsapp") return "WhatsApp";
  return "SMS";
}

/** O aviso que a tela mostra: o do login, senão o motivo de uma falha do registro. */
export function avisoVisivel(aviso, estado) {
  if (aviso) return aviso;
  if (estado?.estado === REGISTRO.falha && estado.motivo) return String(estado.motivo);
  return null;
}

export function textoDoErro(erro) {
  if (erro instanceof Error) return erro.message;
  return typeof erro === "string" ? erro : String(erro?.message ?? erro);
}

export function estadoInicialLogin(painel) {
  return {
    painel,
    metodo: "senha",
    etapaCodigo: "identificacao",
    identificadorCodigo: "",
    emailCodigo: "",
    codigoAcesso: "",
    canaisCodigo: [],
    destinoCodigo: "",
    tempToken2fa: null,
    codigo2fa: "",
    sessaoQr: null,
    imagemQr: "",
    statusQr: "Preparando acesso seguro...",
    geracaoQr: 0,
    ocupado: false,
    aviso: null,
  };
}

// O núcleo nomeia o tipo do canal `tipo` (a chave `type` do painel, traduzida); `type` fica
// aceito também. Sem isso todo canal viraria "SMS" e a escolha iria sem canal.
function canais(opcoes) {
  if (!Array.isArray(opcoes)) return [];
  return opcoes
    .filter((o) => o && typeof o === "object")
    .map((o) => ({ type: String(o.tipo ?? o.type ?? ""), masked: o.masked == null ? "" : String(o.masked) }));
}

/**
 * As operações da tela. `concluir(conta)` é o fim de toda entrada bem-sucedida (conecta a conta
 * e entra); sua falha vira o aviso. `invocar` rejeita com o texto do comando.
 */
export function criarOperacoesLogin({ loja, invocar, concluir, apiPadrao }) {
  const { estado: obter, mudar } = loja;
  const nucleo = criarComandosNucleo(invocar);
  const endereco = () => enderecoPainel(obter().painel, apiPadrao);

  async function tratarRespostaLogin(resposta) {
    if (resposta?.etapa === "dois_fatores" && resposta.temp_token) {
      mudar({ tempToken2fa: resposta.temp_token, codigo2fa: "", aviso: null });
      return;
    }
    if (!resposta?.conta) throw new Error(TEXTOS.semConta);
    await concluir(resposta.conta);
  }

  // Mesma forma para as quatro requisições: aviso limpo, ocupado durante, falha vira aviso.
  async function requisitar(passo) {
    mudar({ aviso: null, ocupado: true });
    try {
      await passo();
    } catch (erro) {
      mudar({ aviso: textoDoErro(erro) });
    } finally {
      mudar({ ocupado: false });
    }
  }

  async function entrarPeloPainel() {
    const { painel } = obter();
    if (!painel.usuario.trim() || !painel.senha) {
      mudar({ aviso: TEXTOS.faltaUsuarioSenha });
      return;
    }
    const tenant = painel.tenant.trim();
    await requisitar(async () => {
      const credenciais = {
        base_url: endereco(),
        usuario: painel.usuario.trim(),
        senha: painel.senha,
        tenant: tenant === "" ? null : tenant,
      };
      await tratarRespostaLogin(await nucleo.entrar(credenciais));
    });
  }

  async function solicitarCodigo(canal) {
    const identificador = obter().identificadorCodigo.trim();
    if (!identificador) {
      mudar({ aviso: TEXTOS.faltaContato });
      return;
    }
    await requisitar(async () => {
      const r = await nucleo.solicitarCodigo({ baseUrl: endereco(), identificador, canal: canal ?? null });
      const mudanca = {};
      if (r?.email) mudanca.emailCodigo = String(r.email);
      if (r?.precisa_escolher_canal === true) {
        mudanca.canaisCodigo = canais(r.opcoes);
        mudanca.etapaCodigo = "canal";
      } else {
        mudanca.destinoCodigo = r?.destino_mascarado ? String(r.destino_mascarado) : TEXTOS.destinoPadrao;
        mudanca.etapaCodigo = "verificacao";
      }
      mudar(mudanca);
    });
  }

  async function entrarComCodigo() {
    const { codigoAcesso, emailCodigo } = obter();
    if (!/^\d{9}$/.test(codigoAcesso)) {
      mudar({ aviso: TEXTOS.codigoAcesso });
      return;
    }
    await requisitar(async () => {
      const r = await nucleo.entrarComCodigo({ baseUrl: endereco(), email: emailCodigo, codigo: codigoAcesso });
      await tratarRespostaLogin(r);
    });
  }

  async function confirmar2fa() {
    const { codigo2fa, tempToken2fa } = obter();
    if (!/^\d{6}$/.test(codigo2fa)) {
      mudar({ aviso: TEXTOS.codigo2fa });
      return;
    }
    await requisitar(async () => {
      const r = await nucleo.confirmar2fa({ baseUrl: endereco(), tempToken: tempToken2fa, codigo: codigo2fa });
      await tratarRespostaLogin(r);
    });
  }

  function trocarMetodo(metodo) {
    const mudanca = { metodo, aviso: null, tempToken2fa: null, codigo2fa: "" };
    if (metodo === "codigo") {
      mudanca.etapaCodigo = "identificacao";
      mudanca.codigoAcesso = "";
    }
    mudar(mudanca);
  }

  function voltarCodigo() {
    mudar({ etapaCodigo: "identificacao", aviso: null });
  }

  function renovarQr() {
    mudar((e) => ({ geracaoQr: e.geracaoQr + 1 }));
  }

  function setPainel(alteracao) {
    mudar((e) => ({
      painel: typeof alteracao === "function" ? alteracao(e.painel) : { ...e.painel, ...alteracao },
    }));
  }

  /** O que a saída da conta desfaz na tela de entrada. */
  function limparAoSair() {
    mudar((e) => ({ aviso: null, painel: { ...e.painel, senha: "" }, metodo: "senha", tempToken2fa: null }));
  }

  return {
    entrarPeloPainel,
    solicitarCodigo,
    entrarComCodigo,
    confirmar2fa,
    trocarMetodo,
    renovarQr,
    voltarCodigo,
    setPainel,
    setIdentificadorCodigo: (texto) => mudar({ identificadorCodigo: String(texto ?? "") }),
    setCodigoAcesso: (texto) => mudar({ codigoAcesso: apenasDigitos(texto, 9) }),
    setCodigo2fa: (texto) => mudar({ codigo2fa: apenasDigitos(texto, 6) }),
    limparAoSair,
  };
}
