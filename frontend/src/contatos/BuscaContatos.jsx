// A busca de contatos pelo nome, na coluna do discador: o campo, a lista de resultados e o
// aviso quando não há o que mostrar. Escolher um resultado põe o número dele no teclado.
import { useEffect, useMemo, useState } from "preact/hooks";
import { nucleo } from "../contrato.js";
import { Avatar } from "../comum/Avatar.jsx";
import { formatarNumero, rotuloTipo } from "../comum/numero.js";
import { relogioDaPagina } from "../comum/relogio.js";
import { Icone } from "../icones.jsx";
import { criarBusca, termoDaBusca, termoSuficiente } from "./busca.js";
import { doDiscador } from "./porDiscador.js";

function texto(valor) {
  return typeof valor === "string" ? valor : "";
}

function ResultadoBusca({ contato, aoEscolher }) {
  const nome = texto(contato.nome);
  const numero = texto(contato.numero);
  const linha = [rotuloTipo(texto(contato.tipo) || null), numero && formatarNumero(numero)].filter(Boolean).join(" · ");
  return (
    <button type="button" class="sf-item" onClick={() => aoEscolher(contato)}>
      <Avatar contato={contato} nome={nome} pequeno />
      <div class="sf-item__corpo">
        <strong>{nome}</strong>
        <span>{linha}</span>
      </div>
      <Icone nome="avancar" tamanho={15} />
    </button>
  );
}

export function BuscaContatos({ despachar, lerEstado }) {
  const busca = useMemo(
    () =>
      doDiscador(lerEstado, "busca", () =>
        criarBusca({ relogio: relogioDaPagina, buscar: (termo) => nucleo.buscarContatos(termo) }),
      ),
    [lerEstado],
  );
  const [estado, setEstado] = useState(busca.estado);

  // A vista na tela é a busca aberta; ao sair (fechada, ou escondida por uma chamada), nada
  // fica pendente e os resultados se esvaziam.
  useEffect(() => {
    const parar = busca.ouvir(setEstado);
    busca.definirAberta(true);
    setEstado(busca.estado());
    return () => {
      busca.definirAberta(false);
      parar();
    };
  }, [busca]);

  const fechar = () => {
    busca.limpar();
    despachar({ tipo: "fechar_busca" });
  };
  const escolher = (contato) => {
    busca.limpar();
    despachar({ tipo: "escolher_contato", contato });
  };

  const curto = !termoSuficiente(termoDaBusca(estado.texto));
  let lista;
  if (estado.procurando) {
    lista = (
      <div class="sf-lista__carregando" role="status">
        <span class="spinner" aria-hidden="true" />
        <span>Procurando...</span>
      </div>
    );
  } else if (estado.resultados.length === 0) {
    lista = (
      <div class="sf-vazio">
        <Icone nome="perfil" tamanho={24} />
        <span>{curto ? "Digite ao menos duas letras do nome." : "Nenhum contato encontrado."}</span>
      </div>
    );
  } else {
    lista = estado.resultados.map((contato, i) => <ResultadoBusca key={i} contato={contato} aoEscolher={escolher} />);
  }

  return (
    <div class="sf-busca">
      <div class="sf-busca__campo">
        <Icone nome="busca" tamanho={17} />
        <input
          type="text"
          autoComplete="off"
          spellcheck={false}
          aria-label="Buscar por nome"
          placeholder="Buscar por nome"
          value={estado.texto}
          onInput={(evento) => busca.definirTexto(evento.currentTarget.value)}
        />
        <button type="button" class="sf-botao-icone" title="Voltar ao teclado" aria-label="Voltar ao teclado" onClick={fechar}>
          <Icone nome="fechar" tamanho={15} />
        </button>
      </div>
      <div class="sf-lista">{lista}</div>
    </div>
  );
}

export default BuscaContatos;
