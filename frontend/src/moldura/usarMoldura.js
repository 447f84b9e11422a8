// O que liga a janela principal ao núcleo e à casca, fora do desenho: a conta e o registro do
// ramal (a conexão, a sondagem do estado, o vigia que reconecta), a sessão salva, o login, o
// tema, o perfil do usuário e a geometria da janela. As regras ficam nos outros módulos desta
// pasta; App.jsx só desenha o que `usarMoldura` devolve.

import { useEffect, useRef, useState } from "preact/hooks";
import { relogioDaPagina } from "../comum/relogio.js";
import { nucleo, REGISTRO } from "../contrato.js";
import { usarLogin } from "../login/usarLogin.js";
import { casca, emAplicativo, invocar, ouvir } from "../ponte.js";
import { aplicarPreferencia, aplicarTema, observarTemaDoSistema, preferenciaSalva, temaPreferido } from "../tema.js";
import { guardarFormularioPainel, guardarTransporteLocal, lerFormularioPainel, lerTransporteLocal } from "./armazenamento.js";
import { criarConexao, reconectarSip } from "./conexao.js";
import { API_PADRAO, CONTA_VAZIA } from "./constantes.js";
import { criarGeometria, reterLarguraDoUsuario } from "./geometria.js";
import { comTransporteLocal, mostraFalha } from "./registro.js";
import { restaurarSessao, sairDoPainelESip } from "./sessao.js";
import { criarVigia } from "./vigia.js";

export const INTERVALO_REGISTRO = 1_500;

const armazenamento = () => {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
};

function usarUmaVez(criar) {
  const ref = useRef(null);
  if (ref.current === null) ref.current = criar();
  return ref.current;
}

/**
 * A moldura ligada: a conta e o registro do ramal, a sessão salva, o login, o tema, o perfil, a
 * geometria da janela e o vigia da reconexão. Devolve o que App.jsx desenha e as ações das telas.
 */
export function usarMoldura() {
  const [conta, setConta] = useState(CONTA_VAZIA);
  const [registro, setRegistro] = useState({ estado: REGISTRO.desconectado });
  const [logado, setLogado] = useState(false);
  const [restaurando, setRestaurando] = useState(true);
  const [conectando, setConectando] = useState(false);
  const transporteGuardado = usarUmaVez(() => lerTransporteLocal(armazenamento()));
  const [transporteLocal, setTransporteLocal] = useState(transporteGuardado);
  const [painelLateral, setPainelLateral] = useState(null);
  const [perfil, setPerfil] = useState(null);
  const [tema, setTema] = useState(temaPreferido);
  const [preferenciaTema, setPreferenciaTema] = useState(preferenciaSalva);

  // Os callbacks assíncronos leem o valor mais novo por aqui, não o da renderização em que nasceram.
  const atual = useRef({ conta: CONTA_VAZIA, transporteLocal: transporteGuardado, login: null });
  const conexao = usarUmaVez(() =>
    criarConexao({
      invocar,
      definirRegistro: setRegistro,
      definirConectando: setConectando,
      depois: relogioDaPagina.depois,
    }),
  );
  const geometria = usarUmaVez(() => criarGeometria({ casca, agora: relogioDaPagina.agora }));
  const vigia = usarUmaVez(() =>
    criarVigia({
      agora: relogioDaPagina.agora,
      repetir: relogioDaPagina.repetir,
      ouvirOnline: (fn) => {
        window.addEventListener("online", fn);
        return () => window.removeEventListener("online", fn);
      },
      travado: () => conexao.conectando,
      reconectar: () => reconectarSip(conexao, atual.current.conta, atual.current.transporteLocal),
    }),
  );
  const painelInicial = usarUmaVez(() =>
    lerFormularioPainel(armazenamento(), { base_url: API_PADRAO, usuario: "", senha: "", tenant: "" }),
  );

  async function aplicarConta(novaConta) {
    atual.current.conta = novaConta;
    setConta(novaConta);
    conexao.aplicarResposta(await conexao.conectarSip(comTransporteLocal(novaConta, atual.current.transporteLocal)));
    setLogado(true);
    guardarFormularioPainel(armazenamento(), atual.current.login?.painel);
  }

  const login = usarLogin({ painelInicial, logado, aplicarConta });
  atual.current.login = login;

  function escolherTema(preferencia) {
    setPreferenciaTema(preferencia);
    setTema(aplicarPreferencia(preferencia));
  }

  function escolherTransporte(transporte) {
    atual.current.transporteLocal = transporte;
    setTransporteLocal(transporte);
    guardarTransporteLocal(armazenamento(), transporte);
    reconectarSip(conexao, atual.current.conta, transporte, transporte);
  }

  async function desconectar() {
    await sairDoPainelESip(invocar);
    conexao.aplicarDesconectado();
    setLogado(false);
    setPainelLateral(null);
    login.limparAoSair();
  }

  // Tema: segue o sistema enquanto nenhum tema estiver guardado.
  useEffect(() => observarTemaDoSistema(setTema), []);
  useEffect(() => aplicarTema(tema), [tema]);

  // Sessão salva, uma vez por carga da página.
  useEffect(() => {
    restaurarSessao({
      emAplicativo,
      invocar,
      aoFimDaRestauracao: () => setRestaurando(false),
      aoEntrar: (contaSalva) => {
        atual.current.conta = contaSalva;
        setConta(contaSalva);
        setLogado(true);
        conexao
          .conectarSip(comTransporteLocal(contaSalva, atual.current.transporteLocal))
          .then((estado) => conexao.aplicarResposta(estado), (e) => conexao.aplicarFalha(e));
      },
    });
  }, []);

  // Estado do registro, do início ao fim da página.
  useEffect(() => {
    return relogioDaPagina.repetir(() => conexao.sondar(), INTERVALO_REGISTRO);
  }, []);

  // Perfil do usuário a cada entrada; uma resposta que chega depois do logout não conta.
  useEffect(() => {
    if (!logado || !emAplicativo) return undefined;
    let valendo = true;
    nucleo.usuario().then(
      (p) => {
        if (valendo && p) setPerfil({ nome: p.nome, avatarUrl: p.avatarUrl });
      },
      () => {},
    );
    return () => {
      valendo = false;
    };
  }, [logado]);

  // Geometria da janela e a largura que o usuário der à mão.
  useEffect(() => reterLarguraDoUsuario(geometria, { ouvir, casca, agora: relogioDaPagina.agora }), []);
  useEffect(() => {
    geometria.ajustarJanela({ logado, painel: painelLateral });
  }, [logado, painelLateral]);

  const faixa = mostraFalha(logado, conta, registro);
  const vigiar = faixa && !conectando;
  useEffect(() => {
    if (!vigiar) return undefined;
    vigia.armar();
    return () => vigia.desarmar();
  }, [vigiar]);

  return {
    restaurando,
    logado,
    login,
    conta,
    registro,
    perfil,
    tema,
    preferenciaTema,
    escolherTema,
    faixa,
    transporteLocal,
    conectando,
    escolherTransporte,
    reconectar: () => reconectarSip(conexao, atual.current.conta, atual.current.transporteLocal),
    desconectar,
    aoMudarPainel: setPainelLateral,
  };
}
