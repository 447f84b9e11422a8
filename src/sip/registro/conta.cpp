/*
 * Reads the account from JSON and derives from it what the connection needs: port, SIP domain and
 * the PBX's socket address. Parsing fills a ContaSip and defaults the transport; the account can
 * then be copied with another transport before its address is resolved. The port is settled before
 * the lookup, so the account must already carry its final transport. Lookup goes through a
 * function passed in by the caller, and its errors become messages for the user.
 */
#include "sip/registro/conta.hpp"

#include "nucleo/json_estrito.hpp"

#include <asio/ip/udp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <fmt/format.h>

namespace brivo::api {

using nucleo::falha;
namespace json = nucleo::json;

nucleo::Resultado<TransporteSip, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<TransporteSip>) {
    std::string_view nome;
    if (auto t = v.texto()) {
        // Two spellings are accepted: the plain string "tcp" and an object with a single key and a
        // null value, {"tcp": null}.
        nome = *t;
    } else if (auto o = v.objeto(); o && o->size() == 1 && o->front().valor.nulo()) {
        nome = o->front().chave;
    } else {
        return falha(json::detalhe::falha_tipo(v, "enum TransporteSip"));
    }
    for (auto t : {TransporteSip::udp, TransporteSip::tcp, TransporteSip::tls, TransporteSip::automatico})
        if (nome == valor_transporte(t)) return t;
    return falha(json::FalhaJson{json::ErroJson::tipo, {}, "unknown variant, expected one of `udp`, `tcp`, `tls`, `auto`"});
}

nucleo::Resultado<ContaSip, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<ContaSip>) {
    // Lists shorter than six fail here with a length message; six or more elements go on to
    // ler_registro.
    if (auto lista = v.lista(); lista && lista->size() < 6)
        return falha(json::FalhaJson{json::ErroJson::tipo, {},
                                     fmt::format("invalid length {}, expected struct ContaSip with 8 elements", lista->size())});
    if (!v.lista() && !v.objeto()) return falha(json::detalhe::falha_tipo(v, "struct ContaSip"));
    ContaSip c;
    // Read as optional so that an absent transport can be told from a given one and become udp
    // below.
    std::optional<TransporteSip> transporte;
    auto r = json::ler_registro(v, json::vincular("servidor", c.servidor), json::vincular("porta", c.porta),
                                json::vincular("usuario", c.usuario), json::vincular("senha", c.senha),
                                json::vincular("dominio", c.dominio), json::vincular("expira", c.expira),
                                json::vincular("transporte", transporte), json::vincular("auth_usuario", c.auth_usuario));
    if (!r) return falha(std::move(r.erro()));
    c.transporte = transporte.value_or(TransporteSip::udp);
    return c;
}

}  // namespace brivo::api

namespace brivo::sip {

using nucleo::falha;

std::string escrever(const EnderecoCentral& e) {
    // IPv6 needs the brackets, or the colon before the port would look like part of the address.
    if (e.ip.is_v6()) return fmt::format("[{}]:{}", e.ip.to_string(), e.porta);
    return fmt::format("{}:{}", e.ip.to_string(), e.porta);
}

std::string aparar_brancos(std::string_view s) {
    // A fixed list keeps the result independent of the locale, and bytes of accented UTF-8 letters
    // are never taken for blanks.
    auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && branco(s.front())) s.remove_prefix(1);
    while (!s.empty() && branco(s.back())) s.remove_suffix(1);
    return std::string(s);
}

ResolvedorNomes resolvedor_do_sistema(asio::any_io_executor ex) {
    // The executor is held in the function object, not in the coroutine, so that object must live
    // until the coroutine has started. The name and port are taken by value and survive the
    // suspension.
    return [ex](std::string nome, std::uint16_t porta) -> asio::awaitable<nucleo::Resultado<std::vector<asio::ip::address>>> {
        asio::ip::udp::resolver resolver(ex);
        // as_tuple delivers the error as a value; without it a failed lookup would throw instead
        // of returning a failure.
        auto op = resolver.async_resolve(nome, std::to_string(porta), asio::experimental::as_tuple(asio::use_awaitable));
        auto [ec, resultados] = co_await std::move(op);
        if (ec) co_return falha(ec.message());
        std::vector<asio::ip::address> ips;
        for (const auto& r : resultados) ips.push_back(r.endpoint().address());
        co_return ips;
    };
}

api::ContaSip conta_com_transporte(api::ContaSip conta, api::TransporteSip transporte) {
    conta.transporte = transporte;
    // A custom port such as 5070 is kept. Going from tls back to another transport doesn't restore
    // 5060, so callers should start from the original account.
    if (transporte == api::TransporteSip::tls && (conta.porta == 5060 || conta.porta == 0)) conta.porta = 5061;
    return conta;
}

std::string dominio_da_conta(const api::ContaSip& conta) {
    auto d = aparar_brancos(conta.dominio);
    return d.empty() ? aparar_brancos(conta.servidor) : d;
}

std::uint16_t porta_efetiva(const api::ContaSip& conta) {
    if (conta.porta != 0) return conta.porta;
    return conta.transporte == api::TransporteSip::tls ? 5061 : 5060;
}

asio::awaitable<nucleo::Resultado<EnderecoCentral, pilha::ErroSip>> resolver_endereco_central(
    const api::ContaSip& conta, const ResolvedorNomes& resolver) {
    auto servidor = aparar_brancos(conta.servidor);
    if (servidor.empty()) co_return falha(pilha::erro_generico("Informe o endereço da central."));
    auto porta = porta_efetiva(conta);
    auto primeira = co_await resolver(servidor, porta);
    if (!primeira)
        co_return falha(pilha::erro_generico(
            fmt::format("Não foi possível resolver o endereço {}:{}: {}", servidor, porta, primeira.erro())));
    for (const auto& ip : *primeira)
        if (ip.is_v4()) co_return EnderecoCentral{ip, porta};
    auto segunda = co_await resolver(servidor, porta);
    // Reached when the first lookup brought no IPv4, even if it came back empty. The emptiness
    // check must precede front(), which is undefined on an empty list.
    if (!segunda || segunda->empty())
        co_return falha(pilha::erro_generico(fmt::format("O endereço {} não resolveu para nenhum IP.", servidor)));
    co_return EnderecoCentral{segunda->front(), porta};
}

}  // namespace brivo::sip
