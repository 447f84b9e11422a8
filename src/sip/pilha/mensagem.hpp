#pragma once
// A camada de mensagens da pilha SIP: modelo, leitura, escrita, cabeçalhos tipados, digest e
// enquadramento de fluxo. Nada aqui conhece sockets nem relógio.
//
// Como se usa:
//   - Recebendo um datagrama:   auto r = analisar_mensagem(bytes);            // analisador.hpp
//       falha → status_para_falha(r.erro()) diz se cabe um 400/505 (com r.erro().parcial)
//       ou se o datagrama só é descartado (0).
//   - Recebendo por TCP/TLS:    Enquadrador e; e.alimentar(lidos); depois e.proximo() até
//       FaltamBytes (enquadrador.hpp: mensagem completa, ping/pong RFC 5626, ou o erro que
//       fecha a conexão); cada QuadroMensagem vai para analisar_mensagem.
//   - Montando:                 auto m = Mensagem::nova_requisicao("REGISTER", "sip:exemplo.com");
//                               m.adicionar("Via", escrever(via)); …  serializar(m);  // serializador.hpp
//   - Lendo cabeçalhos tipados: via_do_topo(m), from(m), to(m), cseq(m), call_id(m),
//       enderecos(m, "Record-Route"), analisar_reason(…) (via.hpp, endereco.hpp, cseq.hpp,
//       cabecalhos.hpp). A leitura já validou Via, From, To, Call-ID, CSeq, Max-Forwards,
//       Contact, Route e Record-Route: numa Mensagem lida, esses acessores não falham.
//   - Digest:                   CredenciaisPorRealm c{credencial}; c.absorver(resp_401); c.autorizacoes(…)
//   - URIs:                     analisar_uri, escrever, equivalentes, montar_uri_sip (uri.hpp)
//   - Erros para exibir:        ErroSip (erro_sip.hpp) com as formas "Address parse error: {}"…
// Cabeçalhos que ninguém interpretou saem na escrita exatamente como chegaram.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::sip::pilha {

/// O código de um cabeçalho que a pilha consulta, dado uma vez quando a linha é criada ou lida:
/// as buscas comparam o código, não o nome. Os demais são `outro` e se comparam pelo nome.
enum class TipoCabecalho : unsigned char {
    outro,
    via,
    from,
    to,
    call_id,
    cseq,
    max_forwards,
    contact,
    route,
    record_route,
    content_length,
    content_type,
    expires,
    min_expires,
};
/// O código de um nome (sem caixa, formas compactas incluídas).
TipoCabecalho classificar_cabecalho(std::string_view nome);

struct Cabecalho {
    std::string nome;   // como veio ("v", "Via", "VIA"); a busca normaliza. Para trocar o nome, crie outro Cabecalho
    std::string valor;  // sem espaços nas pontas; cada dobra de linha vira um espaço
    TipoCabecalho tipo = TipoCabecalho::outro;  // de `nome`

    Cabecalho() = default;
    Cabecalho(std::string n, std::string v) : nome(std::move(n)), valor(std::move(v)), tipo(classificar_cabecalho(nome)) {}

    bool operator==(const Cabecalho& o) const { return nome == o.nome && valor == o.valor; }
};

enum class TipoMensagem : unsigned char { requisicao, resposta };

struct Mensagem {
    TipoMensagem tipo = TipoMensagem::requisicao;
    std::string metodo;   // requisição: "INVITE" (com caixa: métodos diferenciam caixa)
    std::string uri;      // requisição: a Request-URI como texto (pode não ser sip:)
    std::uint16_t status = 0;  // resposta: 100–699
    std::string razao;    // resposta: Reason-Phrase (pode ser vazia)
    std::vector<Cabecalho> cabecalhos;  // na ordem; Content-Length é refeito na escrita
    std::string corpo;

    static Mensagem nova_requisicao(std::string metodo, std::string uri);
    /// Sem razão, usa a frase padrão do código.
    static Mensagem nova_resposta(std::uint16_t status, std::string razao = {});

    bool eh_requisicao() const { return tipo == TipoMensagem::requisicao; }
    bool eh_resposta() const { return tipo == TipoMensagem::resposta; }

    // Busca por nome: sem caixa, e a forma compacta equivale à longa ("f" = "From").
    const Cabecalho* buscar(std::string_view nome) const;
    /// Valor da primeira linha desse cabeçalho.
    std::optional<std::string_view> valor(std::string_view nome) const;
    /// Um valor por linha, na ordem.
    std::vector<std::string_view> valores(std::string_view nome) const;
    /// Para cabeçalhos de lista (Via, Route, Contact, Allow…): cada linha dividida nas vírgulas
    /// de topo (fora de aspas e de "<>"), itens sem espaços nas pontas, na ordem.
    std::vector<std::string_view> itens(std::string_view nome) const;
    std::size_t contar(std::string_view nome) const;

    /// Acrescenta depois de todos.
    void adicionar(std::string nome, std::string valor);
    /// Acrescenta antes da primeira linha desse cabeçalho, ou antes de todos quando não há: Via, Route.
    void adicionar_no_topo(std::string nome, std::string valor);
    /// Deixa uma linha só com esse valor, na posição da primeira (ou no fim).
    void definir(std::string nome, std::string valor);
    /// Remove todas as linhas desse cabeçalho; devolve quantas.
    std::size_t remover(std::string_view nome);
    /// Remove só a primeira linha (por exemplo, o Via do topo).
    bool remover_primeiro(std::string_view nome);
};

/// Nome longo de um nome compacto ("v" → "Via", "k" → "Supported"); o próprio nome se não for.
std::string_view nome_longo(std::string_view nome);
/// Dois nomes de cabeçalho são o mesmo? Sem caixa e com as formas compactas de RFC 3261 §7.3.3.
bool mesmo_cabecalho(std::string_view a, std::string_view b);

/// Divide um valor de cabeçalho de lista nas vírgulas de topo (fora de aspas, de "<>" e de
/// escapes em aspas). Itens sem espaços nas pontas; itens vazios são omitidos.
std::vector<std::string_view> dividir_lista(std::string_view valor);

/// A frase padrão de um código ("Trying", "OK", "Not Found"…); a da classe quando o código não
/// tem frase própria ("Client Error" para 499).
std::string_view frase_padrao(std::uint16_t status);

}  // namespace brivo::sip::pilha
