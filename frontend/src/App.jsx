// A tela raiz da janela principal: restauração, login ou a tela logada (cabeçalho, faixa de
// falha e discador). O que liga a janela ao núcleo fica em src/moldura/usarMoldura.js; aqui só se
// desenha.

import { REGISTRO } from "./contrato.js";
import { Discador } from "./discador/Discador.jsx";
import { TelaLogin } from "./login/TelaLogin.jsx";
import { Cabecalho } from "./moldura/Cabecalho.jsx";
import { FaixaFalha } from "./moldura/FaixaFalha.jsx";
import { nomeExibido, numeroRamal } from "./moldura/registro.js";
import { TelaRestaurando } from "./moldura/TelaRestaurando.jsx";
import { usarMoldura } from "./moldura/usarMoldura.js";

export function App() {
  const m = usarMoldura();
  const { restaurando, logado, login, conta, registro, perfil, tema, escolherTema } = m;

  if (restaurando) return <TelaRestaurando />;
  if (!logado) return <TelaLogin {...login} estado={registro} />;

  const ramal = numeroRamal(conta);
  const nome = nomeExibido(perfil, login.painel?.usuario, ramal);
  return (
    <div class="sf-app">
      <Cabecalho
        nome={nome}
        avatarUrl={perfil?.avatarUrl}
        registro={registro}
        ramal={ramal}
        tema={tema}
        escolherTema={escolherTema}
      />
      {m.faixa && (
        <FaixaFalha
          registro={registro}
          transporteLocal={m.transporteLocal}
          conectando={m.conectando}
          escolherTransporte={m.escolherTransporte}
          reconectar={m.reconectar}
        />
      )}
      <Discador
        tema={tema}
        preferenciaTema={m.preferenciaTema}
        escolherTema={escolherTema}
        registrado={registro.estado === REGISTRO.registrado}
        desconectar={m.desconectar}
        aoMudarPainel={m.aoMudarPainel}
      />
    </div>
  );
}

export default App;
