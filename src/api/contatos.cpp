/*
 * Reads contacts from strict JSON, fetches them from the panel over HTTP and writes them back as
 * ordered JSON. The reader overloads are picked by their type tag, and the one for Contato
 * recurses through its related contacts, as does the writer. The two commands that query the panel
 * trim their input, turn away short input before touching the session slot, then copy the session
 * and send the request with that copy. Identification reduces failures to null, while the search
 * reports them as text for the user.
 */
#include "api/contatos.hpp"

#include "api/consulta_url.hpp"
#include "api/copia_sessao.hpp"
#include "api/erros_http.hpp"
#include "api/requisicoes.hpp"
#include "api/texto.hpp"

#include <fmt/format.h>

namespace brivo::api {

using nucleo::falha;
namespace json = nucleo::json;
using Json = nlohmann::ordered_json;

namespace {

// Wraps both cases as Json so the conditional has one type and the caller can assign the key
// unconditionally.
template <class T>
Json ou_nulo(const std::optional<T>& valor) {
    return valor ? Json(*valor) : Json(nullptr);
}

// Reports a wrong array length as a type error, for records that also accept the positional array
// form.
json::FalhaJson tamanho_invalido(std::size_t tamanho, std::string_view esperado) {
    return json::FalhaJson{json::ErroJson::tipo, {},
                           fmt::format("invalid length {}, expected {}", tamanho, esperado)};
}

// Mapa de textos: a última ocorrência de uma chave vale (diferente do mapa livre do leitor).
nucleo::Resultado<std::map<std::string, std::string>, json::FalhaJson> ler_dados(const json::Valor& v) {
    // Only an object is accepted here; the positional array form that the records allow does not
    // apply to a free map.
    const auto* objeto = v.objeto();
    if (!objeto) return falha(json::detalhe::falha_tipo(v, "object"));
    std::map<std::string, std::string> dados;
    for (const auto& m : *objeto) {
        auto texto = json::ler_como<std::string>(m.valor);
        // The error path carries "*" in place of the actual key.
        if (!texto) return falha(json::detalhe::dentro_de(std::move(texto.erro()), std::string_view("*")));
        // With {"a":"1","a":"2"} the map ends with a = "2"; a plain insert would keep "1". An
        // earlier duplicate must still be readable text, since each value is read before it is
        // stored.
        dados.insert_or_assign(m.chave, std::move(*texto));
    }
    return dados;
}

// Uma lista de contatos que pode faltar (vazia) mas não pode ser null.
nucleo::Resultado<void, json::FalhaJson> ler_lista(const json::Registro& registro, std::string_view nome,
                                                   std::vector<Contato>& destino) {
    // Absence is success and leaves destino as it was. A null counts as present and goes on to the
    // list reader.
    if (!registro.bruto(nome)) return {};
    auto lida = registro.campo<std::vector<Contato>>(nome);
    if (!lida) return falha(std::move(lida.erro()));
    // Assigned only after the whole list has been read, so a failure never leaves a partial list.
    destino = std::move(*lida);
    return {};
}

}  // namespace

nucleo::Resultado<Contato, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<Contato>) {
    // The last field may be left out, hence 9 or 10: an array of 8 fails with "invalid length 8,
    // expected 9 or 10 elements". Objects give no list and skip this check.
    if (const auto* lista = v.lista(); lista && (lista->size() < 9 || lista->size() > 10))
        return falha(tamanho_invalido(lista->size(), "9 or 10 elements"));
    auto registro = json::Registro::abrir(v, {"tipo", "id", "nome", "detalhe", "numero", "avatar_url",
                                              "relacionado_nome", "url", "dados", "relacionados"});
    if (!registro) return falha(std::move(registro.erro()));
    Contato c;
    // r keeps the first failure and the later steps are skipped, so the error reported is the
    // first one in field order, whatever the key order in the input.
    auto r = registro->preencher("tipo", c.tipo);
    if (r) r = registro->preencher("id", c.id);
    if (r) r = registro->preencher("nome", c.nome);
    if (r) r = registro->preencher("detalhe", c.detalhe);
    if (r) r = registro->preencher("numero", c.numero);
    if (r) r = registro->preencher("avatar_url", c.avatar_url);
    if (r) r = registro->preencher("relacionado_nome", c.relacionado_nome);
    if (r) r = registro->preencher("url", c.url);
    if (!r) return falha(std::move(r.erro()));
    // Absent and null both leave dados empty, but {} gives a present, empty map, which
    // serializar_contato writes back as {} and not as null.
    if (const json::Valor* dados = registro->bruto("dados"); dados && !dados->nulo()) {
        auto lidos = ler_dados(*dados);
        if (!lidos) return falha(json::detalhe::dentro_de(std::move(lidos.erro()), "dados"));
        c.dados = std::move(*lidos);
    }
    // Reading the list comes back to this same overload for each related contact.
    if (r = ler_lista(*registro, "relacionados", c.relacionados); !r) return falha(std::move(r.erro()));
    return c;
}

nucleo::Resultado<RespostaLookup, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<RespostaLookup>) {
    // A one-element array carries only contato and leaves contatos empty; 0 or 3 elements fail.
    if (const auto* lista = v.lista(); lista && (lista->empty() || lista->size() > 2))
        return falha(tamanho_invalido(lista->size(), "1 or 2 elements"));
    auto registro = json::Registro::abrir(v, {"contato", "contatos"});
    if (!registro) return falha(std::move(registro.erro()));
    RespostaLookup l;
    auto r = registro->preencher("contato", l.contato);
    if (r) r = ler_lista(*registro, "contatos", l.contatos);
    if (!r) return falha(std::move(r.erro()));
    return l;
}

nucleo::Resultado<RespostaBusca, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<RespostaBusca>) {
    auto registro = json::Registro::abrir(v, {"contatos"});
    if (!registro) return falha(std::move(registro.erro()));
    RespostaBusca b;
    // An object without contatos is an empty search result, not a failure.
    if (auto r = ler_lista(*registro, "contatos", b.contatos); !r) return falha(std::move(r.erro()));
    return b;
}

Json serializar_contato(const Contato& contato) {
    Json j;
    j["tipo"] = contato.tipo;
    j["id"] = ou_nulo(contato.id);
    j["nome"] = contato.nome;
    j["detalhe"] = ou_nulo(contato.detalhe);
    j["numero"] = ou_nulo(contato.numero);
    j["avatar_url"] = ou_nulo(contato.avatar_url);
    j["relacionado_nome"] = ou_nulo(contato.relacionado_nome);
    j["url"] = ou_nulo(contato.url);
    if (contato.dados) {
        // A default Json is null, so starting from an explicit object makes an empty map come out
        // as {}. The array below needs the same for [].
        Json dados = Json::object();
        for (const auto& [chave, valor] : *contato.dados) dados[chave] = valor;  // std::map: em ordem de bytes
        j["dados"] = std::move(dados);
    } else {
        j["dados"] = nullptr;
    }
    Json relacionados = Json::array();
    for (const auto& r : contato.relacionados) relacionados.push_back(serializar_contato(r));
    j["relacionados"] = std::move(relacionados);
    return j;
}

// sessao is held by reference across the request, so the caller must keep it alive until this
// completes; tui_identificar does so with a copy in its own frame.
asio::awaitable<std::optional<Contato>> buscar_contato_por_numero(const SessaoPainel& sessao, std::string numero) {
    // Form encoding matters for numbers: the plus in +55 goes out as %2B, since a bare plus would
    // be read as a space.
    auto url = com_consulta(sessao.base_url + "/api/tui/contatos/lookup", {{"numero", std::move(numero)}});
    auto resposta = co_await requisitar_painel(*sessao.cliente, MetodoHttp::get, std::move(url), sessao.access_token);
    if (!resposta || !status_sucesso(resposta->status)) co_return std::nullopt;
    auto lida = ler_corpo_como<RespostaLookup>(*resposta);
    if (!lida || !lida->contato) co_return std::nullopt;
    // Only contato is moved out, so the contatos list is still whole for the step below. Given
    // contatos [A, B, C] and an A without related contacts, the result is A with [B, C]. Related
    // contacts that A already brought are kept and the list is ignored.
    Contato contato = std::move(*lida->contato);
    // O primeiro de `contatos` é o próprio contato identificado; os demais dividem o número.
    if (contato.relacionados.empty() && lida->contatos.size() >= 2)
        contato.relacionados.assign(std::make_move_iterator(lida->contatos.begin() + 1),
                                    std::make_move_iterator(lida->contatos.end()));
    co_return contato;
}

asio::awaitable<Json> tui_identificar(SlotSessaoPainel& slot, std::string numero) {
    const std::string aparado(aparar_espacos(numero));
    std::size_t digitos = 0;
    // Counts ASCII digits without changing the text: "(11) 9" has three and is sent with its
    // punctuation, while "12#" has two and gives null.
    for (char ch : aparado) digitos += ch >= '0' && ch <= '9';
    if (digitos < 3) co_return nullptr;
    nucleo::OrdemTravas posse;
    auto sessao = co_await copiar_sessao_painel(slot, posse);
    if (!sessao) co_return nullptr;
    auto contato = co_await buscar_contato_por_numero(*sessao, aparado);
    if (!contato) co_return nullptr;
    co_return serializar_contato(*contato);
}

asio::awaitable<nucleo::Resultado<Json>> painel_buscar_contatos(SlotSessaoPainel& slot, std::string termo) {
    const std::string aparado(aparar_espacos(termo));
    // The length is in bytes, so a single "é" in UTF-8 passes while "a" returns an empty list.
    if (aparado.size() < 2) co_return Json::array();
    nucleo::OrdemTravas posse;
    auto sessao = co_await copiar_sessao_painel(slot, posse);
    // Unlike tui_identificar, a missing session is an error here, so the user can tell it from a
    // search that found nothing.
    if (!sessao) co_return falha("Entre no painel para buscar contatos.");
    auto url = com_consulta(sessao->base_url + "/api/tui/contatos/busca", {{"q", aparado}});
    auto resposta = co_await requisitar_painel(*sessao->cliente, MetodoHttp::get, std::move(url), sessao->access_token);
    // Transport failure, unexpected status and unreadable body each get their own message.
    if (!resposta) co_return falha(traduzir_erro_http(resposta.erro()));
    if (!status_sucesso(resposta->status)) co_return falha(texto_status_inesperado(resposta->status));
    auto lida = ler_corpo_como<RespostaBusca>(*resposta);
    if (!lida) co_return falha("Não foi possível ler a busca de contatos.");
    Json contatos = Json::array();
    for (const auto& c : lida->contatos) contatos.push_back(serializar_contato(c));
    co_return contatos;
}

asio::awaitable<Json> tui_contato_atual(SlotContatoAtual& slot) {
    std::optional<Contato> copia;
    {
        // The inner scope ends the guard before serialization, so the slot is held only for the
        // copy. Declared after posse, guarda is destroyed before it.
        nucleo::OrdemTravas posse;
        auto guarda = co_await slot.travar(posse);
        // A full copy, so later changes to the slot do not affect the JSON being built.
        copia = *guarda;
    }
    if (!copia) co_return nullptr;
    co_return serializar_contato(*copia);
}

}  // namespace brivo::api
