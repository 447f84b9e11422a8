/*
 * Exercises the rules behind registering a SIP account: reading it from JSON, deriving its domain
 * and port, resolving the central's address, writing the registration state and choosing a
 * transport automatically. The JSON tests share one reader, which parses the text and then
 * converts it to an account. The address tests replace real name lookup with a scripted resolver
 * that also counts its calls, so they check how many lookups took place as well as the address
 * obtained. The remaining tests call plain functions with fixed values, including a fixed clock.
 */
#include "sip/registro/conta.hpp"

#include "api/rodar_corrotina.hpp"
#include "sip/registro/conectar.hpp"
#include "sip/registro/estado_registro.hpp"

#include <gtest/gtest.h>

namespace brivo::sip {
namespace {

using api::ContaSip;
using api::TransporteSip;
using namespace std::chrono_literals;

// Parsing and conversion are separate steps, and the result returned is that of the conversion.
// The first check does not stop the function before the parsed value is dereferenced, so callers
// must pass well-formed JSON, even where they expect a failure.
nucleo::Resultado<ContaSip, nucleo::json::FalhaJson> ler(std::string_view texto) {
    auto v = nucleo::json::ler(texto);
    EXPECT_TRUE(v.ok()) << texto;
    return nucleo::json::ler_como<ContaSip>(*v);
}

// The object form ignores unknown keys such as "extra". The array form goes by position: servidor,
// porta, usuario, senha, dominio, expira, transporte, auth_usuario.
TEST(LeituraConta, ObjetoEArray) {
    auto c = ler(R"({"servidor":"pbx","porta":5060,"usuario":"7001","senha":"s","dominio":"d","expira":600,"extra":1})");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->transporte, TransporteSip::udp) << "transporte ausente é udp";
    EXPECT_FALSE(c->auth_usuario);
    // A variant may also be written as an object with a null value, so {"tls":null} reads the same
    // as "tls".
    auto a = ler(R"(["pbx",0,"7001","s","",60,{"tls":null},"auth"])");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->transporte, TransporteSip::tls);
    EXPECT_EQ(a->auth_usuario, "auth");
    // The last two positions may be left out: six elements are accepted and the transport falls
    // back to udp, although the length error speaks of eight.
    EXPECT_EQ(ler(R"(["pbx",0,"7001","s","",60])")->transporte, TransporteSip::udp);

    struct Caso {
        const char* entrada;
        const char* descricao;
    };
    const Caso falhas[] = {
        {R"({"usuario":"7001","senha":"s","dominio":"d","expira":1})", "missing field `servidor`"},
        {R"({"servidor":"p","porta":5060,"senha":"s","dominio":"d","expira":1})", "missing field `usuario`"},
        {R"({"servidor":"p","porta":5060,"usuario":"u","senha":"s","dominio":"d","expira":1,"transporte":"UDP"})",
         "unknown variant, expected one of `udp`, `tcp`, `tls`, `auto`"},
        {R"(["pbx",0])", "invalid length 2, expected struct ContaSip with 8 elements"},
        {R"("pbx")", "invalid type: string, expected struct ContaSip"},
    };
    for (const auto& f : falhas) {
        SCOPED_TRACE(f.entrada);
        auto r = ler(f.entrada);
        ASSERT_FALSE(r.ok());
        // Searching for a fragment lets the description carry more text around it.
        EXPECT_NE(r.erro().descricao.find(f.descricao), std::string::npos) << r.erro().descricao;
    }
    // 70000 is above 65535, the highest port number, so the conversion must refuse it instead of
    // wrapping it round.
    EXPECT_FALSE(ler(R"({"servidor":"p","porta":70000,"usuario":"u","senha":"s","dominio":"d","expira":1})").ok());
    EXPECT_FALSE(ler(R"(["p",0,"u","s","d",1,"udp",null,9])").ok()) << "mais de oito elementos";
}

TEST(ContaSip, TransporteDominioEPorta) {
    // The domain is blank rather than empty, and the server has spaces around it. This shows that
    // trimming happens before the fallback from domain to server. Port 0 means that none was
    // chosen.
    ContaSip c{" pbx.test ", 0, "7001", "s", "  ", 300, TransporteSip::udp, std::nullopt};
    EXPECT_EQ(dominio_da_conta(c), "pbx.test");
    EXPECT_EQ(porta_efetiva(c), 5060);
    EXPECT_EQ(conta_com_transporte(c, TransporteSip::tls).porta, 5061);
    // An explicit 5060 is treated like the default when moving to TLS and becomes 5061, while a
    // custom port such as 5080 stays. The adjustment does not run backwards: 5061 remains 5061 on
    // a change to udp.
    c.porta = 5060;
    EXPECT_EQ(conta_com_transporte(c, TransporteSip::tls).porta, 5061);
    c.porta = 5080;
    EXPECT_EQ(conta_com_transporte(c, TransporteSip::tls).porta, 5080);
    c.porta = 5061;
    EXPECT_EQ(conta_com_transporte(c, TransporteSip::udp).porta, 5061);
    c.dominio = " exemplo.com ";
    EXPECT_EQ(dominio_da_conta(c), "exemplo.com");
}

// Um resolvedor de mentira: devolve a lista dada (ou uma falha) e conta as consultas.
ResolvedorNomes resolvedor(std::vector<std::vector<std::string>> respostas, int& consultas, std::string* nome_visto) {
    // The answers are copied into the closure, but the counter and the name are reached through
    // the caller's variables, which must outlive the lookup. A lambda coroutine reads its captures
    // from the closure object, so that object must also stay alive until the coroutine ends.
    return [respostas, &consultas, nome_visto](std::string nome, std::uint16_t) mutable
               -> asio::awaitable<nucleo::Resultado<std::vector<asio::ip::address>>> {
        if (nome_visto) *nome_visto = nome;
        // The counter's old value picks the answer and the count rises even for a lookup that
        // fails. A counter shared between resolvers must therefore be at 0 for the first answer to
        // be used.
        auto i = std::size_t(consultas++);
        // Running past the script counts as a failure, as does a lone "falha". An empty inner list
        // is different: the lookup succeeds with no addresses.
        if (i >= respostas.size() || (respostas[i].size() == 1 && respostas[i][0] == "falha"))
            co_return nucleo::falha(std::string("Name or service not known"));
        std::vector<asio::ip::address> ips;
        for (auto& t : respostas[i]) ips.push_back(asio::ip::make_address(t));
        co_return ips;
    };
}

TEST(ResolverCentral, PrimeiroIpv4SenaoSegundaConsulta) {
    struct Caso {
        const char* nome;
        std::vector<std::vector<std::string>> respostas;
        const char* esperado;  // "ip:porta" ou o texto da falha
        int consultas;
    };
    // An IPv4 address wins even when listed after an IPv6 one, and then one lookup is enough. With
    // only IPv6 in the first answer, a second lookup supplies the address. A failed first lookup
    // ends the process at once, so its count stays at 1.
    const Caso casos[] = {
        {"IPv4 depois de IPv6", {{"::1", "10.0.0.1", "10.0.0.2"}}, "10.0.0.1:5060", 1},
        {"só IPv6", {{"2001:db8::1"}, {"2001:db8::1"}}, "[2001:db8::1]:5060", 2},
        {"falha na primeira", {{"falha"}}, "Error: Não foi possível resolver o endereço pbx.test:5060: Name or service not known", 1},
        {"segunda vazia", {{"::1"}, {}}, "Error: O endereço pbx.test não resolveu para nenhum IP.", 2},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        int consultas = 0;
        std::string nome;
        auto r = resolvedor(c.respostas, consultas, &nome);
        ContaSip conta{"  pbx.test\t", 0, "7001", "s", "", 300, TransporteSip::udp, std::nullopt};
        auto e = teste::rodar(resolver_endereco_central(conta, r));
        EXPECT_EQ(e.ok() ? escrever(*e) : e.erro().exibir(), c.esperado);
        EXPECT_EQ(consultas, c.consultas);
        EXPECT_EQ(nome, "pbx.test") << "o nome vai aparado";
    }
    // A server made only of spaces is refused before any lookup, which the count of 0 confirms.
    int consultas = 0;
    ContaSip branco{"   ", 0, "7001", "s", "", 300, TransporteSip::udp, std::nullopt};
    auto e = teste::rodar(resolver_endereco_central(branco, resolvedor({}, consultas, nullptr)));
    EXPECT_EQ(e.erro().exibir(), "Error: Informe o endereço da central.");
    EXPECT_EQ(consultas, 0);
    // The counter is still 0 here, so the new resolver starts at its first answer. Port 0 with TLS
    // gives 5061.
    branco = {"pbx", 0, "7001", "s", "", 300, TransporteSip::tls, std::nullopt};
    e = teste::rodar(resolver_endereco_central(branco, resolvedor({{"10.0.0.1"}}, consultas, nullptr)));
    EXPECT_EQ(escrever(*e), "10.0.0.1:5061");
}

TEST(EstadoRegistro, JsonEFormaDeLog) {
    EXPECT_EQ(estado_json(EstadoRegistro::conectando()).dump(), R"({"estado":"conectando"})");
    EXPECT_EQ(estado_json(EstadoRegistro::registrado(300)).dump(), R"({"estado":"registrado","expira_seg":300})");
    EXPECT_EQ(estado_json(EstadoRegistro::falha("x", true)).dump(), R"({"estado":"falha","motivo":"x","respondeu":true})");
    EXPECT_EQ(forma_log(EstadoRegistro::desconectado()), "Desconectado");
    EXPECT_EQ(forma_log(EstadoRegistro::registrado(300)), "Registrado { expira_seg: 300 }");
    // The log form escapes the reason: quotes and backslashes gain a backslash, and the line break
    // becomes the two characters \n, keeping the entry on one line.
    EXPECT_EQ(forma_log(EstadoRegistro::falha("a \"b\"\\\n", false)), R"(Falha { motivo: "a \"b\"\\\n", respondeu: false })");
}

TEST(EscolhaAutomatica, OrdemMemoriaEFallback) {
    using T = TransporteSip;
    EnderecoCentral central{asio::ip::make_address("10.0.0.1"), 5060};
    TemposSip tempos;
    const Instante agora = Instante{} + 1000s;
    // A remembered transport counts only while its age is below 600 s: 599 s passes and exactly
    // 600 s does not.
    TransporteLembrado udp{central, T::udp, agora - 599s};
    EXPECT_EQ(lembrado_valido(udp, central, agora, tempos), T::udp);
    udp.quando = agora - 600s;
    EXPECT_FALSE(lembrado_valido(udp, central, agora, tempos)) << "600 s inteiros já é velho";
    // The age goes back to zero so that the different port is the only possible cause of the
    // refusal.
    udp.quando = agora;
    EXPECT_FALSE(lembrado_valido(udp, EnderecoCentral{central.ip, 5080}, agora, tempos)) << "outra porta";
    EXPECT_FALSE(lembrado_valido(std::nullopt, central, agora, tempos));

    // The base order is tcp, udp, tls. A remembered transport moves to the front and the other two
    // keep their relative order.
    EXPECT_EQ(ordem_automatica(std::nullopt), (std::array{T::tcp, T::udp, T::tls}));
    EXPECT_EQ(ordem_automatica(T::udp), (std::array{T::udp, T::tcp, T::tls}));
    EXPECT_EQ(ordem_automatica(T::tls), (std::array{T::tls, T::tcp, T::udp}));
    // Between two open transports, the one earlier in that same base order is kept, whichever
    // argument it arrives in.
    EXPECT_EQ(melhor_aberto(std::nullopt, T::tls), T::tls);
    EXPECT_EQ(melhor_aberto(T::tls, T::udp), T::udp);
    EXPECT_EQ(melhor_aberto(T::tcp, T::udp), T::tcp);
}

}  // namespace
}  // namespace brivo::sip
