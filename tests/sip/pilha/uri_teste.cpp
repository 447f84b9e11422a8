/*
 * Checks SIP URIs as text and as parsed values: reading with analisar_uri, writing with escrever,
 * comparing with equivalentes and building with montar_uri_sip. Most cases sit in tables walked by
 * a loop, where SCOPED_TRACE names the failing row. Reading removes percent escapes and writing
 * puts back the ones still needed, so the written text may differ from the input while both remain
 * equivalent.
 */
#include "sip/pilha/uri.hpp"

#include <gtest/gtest.h>

namespace brivo::sip::pilha {
namespace {

// A row with erro set expects that refusal, and its remaining fields are not looked at. The
// defaults describe a URI with no user, no port and a host name, so a row states only what
// differs.
struct CasoUri {
    const char* texto;
    std::optional<ErroUri> erro;
    const char* usuario = "";
    const char* host = "";
    std::optional<std::uint16_t> porta = std::nullopt;
    TipoHost tipo = TipoHost::nome;
};

TEST(Uri, TabelaDeLeitura) {
    const CasoUri casos[] = {
        {"sip:alice@atlanta.com", {}, "alice", "atlanta.com"},
        {"sips:1001@192.0.2.10:5061", {}, "1001", "192.0.2.10", 5061, TipoHost::ipv4},
        {"sip:[2001:db8::10]:5070;transport=tcp", {}, "", "2001:db8::10", 5070, TipoHost::ipv6},
        {"sip:%61lice@atlanta.com", {}, "alice", "atlanta.com"},
        {"sip:user;par=u%40example.net@example.com", {}, "user;par=u@example.net", "example.com"},
        {"SIP:bob@Example.COM.", {}, "bob", "Example.COM."},
        {"sip:registrar.example.com", {}, "", "registrar.example.com"},
        {"", ErroUri::vazia},
        {"tel:+15551234", ErroUri::esquema},
        {"sip:", ErroUri::host},
        {"sip:@host", ErroUri::usuario},
        {"sip:a b@host", ErroUri::usuario},
        {"sip:a%4@host", ErroUri::usuario},
        {"sip:a%G0@host", ErroUri::usuario},
        {"sip:a@host:65536", ErroUri::porta},
        {"sip:a@host:", ErroUri::porta},
        {"sip:a@host:-1", ErroUri::porta},
        {"sip:a@[2001:db8::1", ErroUri::host},
        {"sip:a@[zzzz::1]", ErroUri::host},
        {"sip:a@2001:db8::1", ErroUri::host},  // IPv6 sem colchetes
        {"sip:a@300.1.1.1", ErroUri::host},
        {"sip:a@-host.com", ErroUri::host},
        {"sip:a@host..com", ErroUri::host},
        {"sip:a@host;=x", ErroUri::parametro},
        {"sip:a@host;p=", ErroUri::parametro},
        {"sip:a@host;tag=1;TAG=2", ErroUri::parametro},  // nome repetido
        {"sip:a@host?semvalor", ErroUri::cabecalho},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        auto r = analisar_uri(c.texto);
        if (c.erro) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.erro(), *c.erro) << descrever(r.erro());
            // A failed result has no value, so the field checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(r.ok()) << descrever(r.erro());
        EXPECT_EQ(r->usuario, c.usuario);
        EXPECT_EQ(r->host, c.host);
        EXPECT_EQ(r->porta, c.porta);
        EXPECT_EQ(r->tipo_host, c.tipo);
    }
}

TEST(Uri, SenhaParametrosECabecalhos) {
    // Escapes are decoded in the password (%63 is c) and in header values (%20 is a space), while
    // the transport value keeps the case it was written in. lr has no value, so only its presence
    // is tested.
    auto r = analisar_uri("sips:alice:se%63reta@atlanta.com;transport=TLS;lr;maddr=239.255.255.1?subject=project%20x&priority=urgent");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->sips);
    EXPECT_EQ(r->senha, "secreta");
    EXPECT_EQ(r->transport(), "TLS");
    EXPECT_TRUE(tem_parametro(r->parametros, "lr"));
    EXPECT_EQ(valor_parametro(r->cabecalhos, "subject"), "project x");
    EXPECT_EQ(valor_parametro(r->cabecalhos, "priority"), "urgent");
}

TEST(Uri, EscritaReleDaMesmaUri) {
    // These inputs hold characters that would change the meaning if written bare, such as @ in a
    // password or & in a header value, plus a zero byte in the user. A header may have an empty
    // value (x=), although a parameter may not.
    for (const char* t : {"sip:alice@atlanta.com", "sips:a%20b:p%40ss@[::1]:5061;transport=TLS;lr",
                          "sip:user;par=u%40example.net@example.com", "sip:h.example?Subject=a%26b&x=",
                          "sip:%00@host5.example.com"}) {
        SCOPED_TRACE(t);
        auto a = analisar_uri(t);
        ASSERT_TRUE(a.ok());
        auto texto = escrever(*a);
        auto b = analisar_uri(texto);
        ASSERT_TRUE(b.ok()) << texto;
        EXPECT_TRUE(equivalentes(*a, *b)) << texto;
        // Writing must settle after one pass: the text read back and written again is identical.
        EXPECT_EQ(escrever(*b), texto);
    }
    // An escape that is not needed disappears, since %61 is a plain a; the space in the next case
    // has to stay escaped.
    EXPECT_EQ(escrever(*analisar_uri("sip:%61lice@atlanta.com")), "sip:alice@atlanta.com");
    EXPECT_EQ(escrever(*analisar_uri("sip:a%20b@h")), "sip:a%20b@h");
}

// Os exemplos de RFC 3261 §19.1.4.
TEST(Uri, EquivalenciaDaRfc3261) {
    struct Par {
        const char* a;
        const char* b;
        bool equivalentes;
    };
    // Host and parameter values ignore case, but the user does not. A parameter present on one
    // side only is ignored, as with security and newparam, except for ones like transport that
    // must match. A port left out is not equal to an explicit 5060, and headers must agree on both
    // sides, in whatever order.
    const Par pares[] = {
        {"sip:%61lice@atlanta.com;transport=TCP", "sip:alice@AtLanTa.CoM;Transport=tcp", true},
        {"sip:carol@chicago.com", "sip:carol@chicago.com;newparam=5", true},
        {"sip:carol@chicago.com;security=on", "sip:carol@chicago.com;newparam=5", true},
        {"sip:biloxi.com;transport=tcp;method=REGISTER?to=sip:bob%40biloxi.com",
         "sip:biloxi.com;method=REGISTER;transport=tcp?to=sip:bob%40biloxi.com", true},
        {"sip:alice@atlanta.com?subject=project%20x&priority=urgent",
         "sip:alice@atlanta.com?priority=urgent&subject=project%20x", true},
        {"SIP:ALICE@AtLanTa.CoM;Transport=udp", "sip:alice@AtLanTa.CoM;Transport=UDP", false},
        {"sip:bob@biloxi.com", "sip:bob@biloxi.com:5060", false},
        {"sip:bob@biloxi.com", "sip:bob@biloxi.com;transport=udp", false},
        {"sip:bob@biloxi.com", "sip:bob@biloxi.com:6000;transport=tcp", false},
        {"sip:carol@chicago.com", "sip:carol@chicago.com?Subject=next%20meeting", false},
        {"sip:bob@phone21.boxesbybob.com", "sip:bob@192.0.2.4", false},
        {"sip:carol@chicago.com;security=on", "sip:carol@chicago.com;security=off", false},
        {"sip:a@h", "sips:a@h", false},
        {"sip:a:x@h", "sip:a@h", false},
    };
    for (const auto& p : pares) {
        SCOPED_TRACE(std::string(p.a) + " ~ " + p.b);
        auto a = analisar_uri(p.a);
        auto b = analisar_uri(p.b);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_EQ(equivalentes(*a, *b), p.equivalentes);
        // The comparison must be symmetric, so an extra parameter or header is tested on either
        // side.
        EXPECT_EQ(equivalentes(*b, *a), p.equivalentes);
    }
}

TEST(Uri, MontarUriSip) {
    struct Caso {
        const char* usuario;
        const char* host;
        std::optional<std::uint16_t> porta;
        Protocolo transporte;
        const char* esperado;
    };
    // UDP is the default and adds no transport parameter, TCP adds one, and TLS also switches the
    // scheme to sips. The host is passed without brackets and gains them when it is IPv6, and a
    // missing port is left out of the text.
    const Caso casos[] = {
        {"7001", "192.0.2.5", 5060, Protocolo::udp, "sip:7001@192.0.2.5:5060"},
        {"7001", "192.0.2.5", 5062, Protocolo::tcp, "sip:7001@192.0.2.5:5062;transport=TCP"},
        {"7001", "pbx.example.com", std::nullopt, Protocolo::tls, "sips:7001@pbx.example.com;transport=TLS"},
        {"7001", "2001:db8::7", 5060, Protocolo::udp, "sip:7001@[2001:db8::7]:5060"},
        {"a b", "h.example", std::nullopt, Protocolo::udp, "sip:a%20b@h.example"},
    };
    for (const auto& c : casos) {
        auto uri = montar_uri_sip(c.usuario, c.host, c.porta, c.transporte);
        EXPECT_EQ(escrever(uri), c.esperado);
        // The expected text must itself be readable, so that a table row cannot demand an invalid
        // URI.
        EXPECT_TRUE(analisar_uri(c.esperado).ok());
    }
}

TEST(Uri, FalhaNaFormaDeEndereco) {
    // analisar_uri_sip reports the general ErroSip instead of ErroUri. 99999 exceeds 65535, so the
    // port error arrives with type endereco and keeps its own description after the prefix.
    auto r = analisar_uri_sip("sip:a@host:99999");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().tipo, TipoErroSip::endereco);
    EXPECT_EQ(r.erro().exibir(), "Address parse error: porta inválida");
}

}  // namespace
}  // namespace brivo::sip::pilha
