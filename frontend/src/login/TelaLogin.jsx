// A tela de entrada: só desenha. O estado e as operações vêm da moldura (useLogin); todo texto
// de fora (avisos, destinos mascarados, canais) entra como texto, nunca como marcação.

import { useEffect, useRef } from "preact/hooks";

import { Icone } from "../icones.jsx";
import { aplicativo, emSilencio } from "../contrato.js";
import { apenasDigitos, avisoVisivel, nomeCanal } from "./estado.js";

// Só um clique primário no próprio elemento arrasta; num filho (campo, botão) não.
function arrastarJanela(evento) {
  if (evento.button !== 0 || evento.target !== evento.currentTarget) return;
  emSilencio(aplicativo.arrastarJanela());
}

function useFoco() {
  const ref = useRef(null);
  useEffect(() => {
    ref.current?.focus();
  }, []);
  return ref;
}

function BotaoFechar() {
  return (
    <button type="button" class="botao-fechar" aria-label="Fechar aplicativo" title="Fechar" onClick={() => emSilencio(aplicativo.fecharJanela())}>
      <Icone nome="fechar" tamanho={17} />
    </button>
  );
}

function Aviso({ texto }) {
  if (!texto) return null;
  return (
    <div class="aviso erro aviso--login" role="alert">
      {texto}
    </div>
  );
}

function Enviar({ ocupado, icone, rotulo, ocupadoTexto }) {
  return (
    <button type="submit" class="botao-principal login-submit" disabled={ocupado} aria-busy={ocupado ? "true" : undefined}>
      {ocupado ? (
        <>
          <span class="spinner" aria-hidden="true" />
          <span>{ocupadoTexto}</span>
        </>
      ) : (
        <>
          <Icone nome={icone} tamanho={19} />
          <span>{rotulo}</span>
        </>
      )}
    </button>
  );
}

function Campo({ legenda, icone, otp = false, children }) {
  return (
    <label class="campo campo--escuro">
      <span>{legenda}</span>
      <span class={otp ? "campo__controle campo__controle--otp" : "campo__controle"}>
        <Icone nome={icone} tamanho={18} />
        {children}
      </span>
    </label>
  );
}

// Campo de código: cada mudança guarda só os dígitos (e só os primeiros `maximo`); o valor
// filtrado volta ao próprio campo, senão uma letra digitada ficaria à vista.
function CampoCodigo({ legenda, icone, valor, maximo, placeholder, aoMudar }) {
  const ref = useFoco();
  return (
    <Campo legenda={legenda} icone={icone} otp>
      <input
        ref={ref}
        type="text"
        inputMode="numeric"
        autoComplete="one-time-code"
        maxLength={maximo}
        placeholder={placeholder}
        value={valor}
        onInput={(e) => {
          const filtrado = apenasDigitos(e.currentTarget.value, maximo);
          if (e.currentTarget.value !== filtrado) e.currentTarget.value = filtrado;
          aoMudar(filtrado);
        }}
      />
    </Campo>
  );
}

function aoEnviar(operacao) {
  return (e) => {
    e.preventDefault();
    operacao();
  };
}

function FormularioSegundoFator({ codigo2fa, setCodigo2fa, confirmar2fa, trocarMetodo, ocupado, aviso }) {
  return (
    <form class="login-conteudo login-2fa" onSubmit={aoEnviar(confirmar2fa)} noValidate>
      <div class="login-2fa__icone">
        <Icone nome="escudo" tamanho={28} />
      </div>
      <CampoCodigo
        legenda="Código de autenticação"
        icone="cadeado"
        valor={codigo2fa}
        maximo={6}
        placeholder="000 000"
        aoMudar={setCodigo2fa}
      />
      <Aviso texto={aviso} />
      <Enviar ocupado={ocupado} icone="check" rotulo="Confirmar acesso" ocupadoTexto="Validando..." />
      <button type="button" class="login-voltar" onClick={() => trocarMetodo("senha")}>
        Voltar ao login
      </button>
    </form>
  );
}

const METODOS = [
  { metodo: "senha", icone: "cadeado", rotulo: " Senha" },
  { metodo: "codigo", icone: "teclado", rotulo: " Código" },
  { metodo: "qr", icone: "qr", rotulo: " QR Code" },
];

function Abas({ metodo, trocarMetodo }) {
  return (
    <div class="metodos-login" role="tablist" aria-label="Forma de acesso">
      {METODOS.map((m) => (
        <button
          key={m.metodo}
          type="button"
          role="tab"
          aria-selected={metodo === m.metodo ? "true" : "false"}
          class={metodo === m.metodo ? "ativo" : undefined}
          onClick={() => trocarMetodo(m.metodo)}
        >
          <Icone nome={m.icone} tamanho={16} />
          {m.rotulo}
        </button>
      ))}
    </div>
  );
}

function AbaSenha({ painel, setPainel, entrarPeloPainel, ocupado, aviso }) {
  const ref = useFoco();
  return (
    <form class="login-conteudo" onSubmit={aoEnviar(entrarPeloPainel)} noValidate>
      <Campo legenda="Usuário ou e-mail" icone="perfil">
        <input
          ref={ref}
          type="text"
          name="username"
          autoComplete="username"
          placeholder="seu.usuario@empresa.com.br"
          value={painel.usuario}
          onInput={(e) => setPainel({ usuario: e.currentTarget.value })}
        />
      </Campo>
      <Campo legenda="Senha" icone="cadeado">
        <input
          type="password"
          name="password"
          autoComplete="current-password"
          placeholder="Digite sua senha"
          value={painel.senha}
          onInput={(e) => setPainel({ senha: e.currentTarget.value })}
        />
      </Campo>
      <Aviso texto={aviso} />
      <Enviar ocupado={ocupado} icone="telefone" rotulo="Entrar" ocupadoTexto="Conectando..." />
    </form>
  );
}

function CodigoIdentificacao({ identificadorCodigo, setIdentificadorCodigo, solicitarCodigo, ocupado, aviso }) {
  const ref = useFoco();
  return (
    <form class="login-conteudo" onSubmit={aoEnviar(() => solicitarCodigo())} noValidate>
      <Campo legenda="E-mail ou telefone" icone="perfil">
        <input
          ref={ref}
          type="text"
          autoComplete="username"
          placeholder="Informe seu contato"
          value={identificadorCodigo}
          onInput={(e) => setIdentificadorCodigo(e.currentTarget.value)}
        />
      </Campo>
      <p class="login-ajuda">Enviaremos um código temporário de 9 dígitos.</p>
      <Aviso texto={aviso} />
      <Enviar ocupado={ocupado} icone="teclado" rotulo="Continuar" ocupadoTexto="Consultando..." />
    </form>
  );
}

function CodigoCanal({ canaisCodigo, solicitarCodigo, voltarCodigo, ocupado, aviso }) {
  return (
    <div class="login-conteudo selecao-canal">
      <strong>Onde deseja receber?</strong>
      <p>Escolha um canal protegido da sua conta.</p>
      {canaisCodigo.map((canal, i) => (
        <button key={i} type="button" disabled={ocupado} onClick={() => solicitarCodigo(canal.type)}>
          <Icone nome={canal.type === "email" ? "email" : "telefone"} tamanho={18} />
          <span>
            <strong>{nomeCanal(canal.type)}</strong>
            <small>{canal.masked}</small>
          </span>
          <Icone nome="avancar" tamanho={16} />
        </button>
      ))}
      <Aviso texto={aviso} />
      <button type="button" class="login-voltar" onClick={voltarCodigo}>
        Usar outro contato
      </button>
    </div>
  );
}

function CodigoVerificacao({ destinoCodigo, codigoAcesso, setCodigoAcesso, entrarComCodigo, voltarCodigo, ocupado, aviso }) {
  return (
    <form class="login-conteudo" onSubmit={aoEnviar(entrarComCodigo)} noValidate>
      <p class="codigo-enviado">
        <Icone nome="check" tamanho={16} />
        <span>{"Código enviado para " + destinoCodigo}</span>
      </p>
      <CampoCodigo
        legenda="Código de acesso"
        icone="teclado"
        valor={codigoAcesso}
        maximo={9}
        placeholder="000 000 000"
        aoMudar={setCodigoAcesso}
      />
      <Aviso texto={aviso} />
      <Enviar ocupado={ocupado} icone="check" rotulo="Entrar com código" ocupadoTexto="Validando..." />
      <button type="button" class="login-voltar" onClick={voltarCodigo}>
        Solicitar novo código
      </button>
    </form>
  );
}

function AbaCodigo(props) {
  if (props.etapaCodigo === "canal") return <CodigoCanal {...props} />;
  if (props.etapaCodigo === "verificacao") return <CodigoVerificacao {...props} />;
  return <CodigoIdentificacao {...props} />;
}

function AbaQr({ imagemQr, statusQr, sessaoQr, renovarQr, aviso }) {
  const renovar = statusQr.includes("expirado") || statusQr.includes("recusado") || Boolean(aviso);
  return (
    <div class="login-conteudo login-qr">
      <div class="login-qr__moldura">
        {imagemQr ? (
          <img src={imagemQr} alt="QR Code para acessar o Brivo Tui" width={210} height={210} />
        ) : (
          <span class="spinner qr-carregando" aria-hidden="true" />
        )}
      </div>
      <strong>{statusQr}</strong>
      <p>
        {sessaoQr
          ? "No celular, abra o leitor de QR e confirme este computador."
          : "Aguarde enquanto criamos uma sessão temporária."}
      </p>
      {renovar && (
        <button type="button" class="botao-qr-renovar" onClick={renovarQr}>
          Gerar novo QR Code
        </button>
      )}
    </div>
  );
}

export function TelaLogin(props) {
  const { metodo, tempToken2fa, trocarMetodo, estado } = props;
  const aviso = avisoVisivel(props.aviso, estado);
  const segundoFator = Boolean(tempToken2fa);
  return (
    <main class="tela-login" onMouseDown={arrastarJanela}>
      <div class="arraste-janela" aria-hidden="true" onMouseDown={arrastarJanela} />
      <BotaoFechar />
      <section class="login-integrado">
        <div class="login-logo">
          <Icone nome="telefone" tamanho={27} />
          <span>
            Brivo <strong>Tui</strong>
          </span>
        </div>
        <div class="login-integrado__topo">
          <h1>{segundoFator ? "Confirme sua identidade" : "Acesse sua conta"}</h1>
          <p>{segundoFator ? "Use o código do seu aplicativo autenticador." : "Escolha como deseja entrar no Brivo Tui."}</p>
        </div>
        {segundoFator ? (
          <FormularioSegundoFator {...props} aviso={aviso} />
        ) : (
          <>
            <Abas metodo={metodo} trocarMetodo={trocarMetodo} />
            {metodo === "codigo" && <AbaCodigo {...props} aviso={aviso} />}
            {metodo === "qr" && <AbaQr {...props} aviso={aviso} />}
            {metodo !== "codigo" && metodo !== "qr" && <AbaSenha {...props} aviso={aviso} />}
          </>
        )}
        <footer class="login-seguranca">
          <Icone nome="escudo" tamanho={14} />
          <span>Acesso protegido e autenticação em dois fatores</span>
        </footer>
      </section>
    </main>
  );
}

export default TelaLogin;
