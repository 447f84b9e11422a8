/*
 * Checks how an outgoing call's INVITE options are put together from an extension, a dialled
 * number, a body and a contact builder, and how a transfer destination becomes a SIP URI. Small
 * helpers supply a valid extension and a local contact, and the failure cases alter one of these
 * at a time. Failures come back as text for the user, so the tests compare messages and, through
 * them, the order in which the checks run.
 */
#include "sip/chamada/convite.hpp"

#include "api/texto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brivo::sip {
namespace {

// A failed parse is reported but does not stop the function, so the text must be a URI that can be
// read.
pilha::UriSip uri(std::string_view texto) {
    auto u = pilha::analisar_uri(texto);
    EXPECT_TRUE(u.ok()) << texto;
    return *u;
}

// The credential's user stays "7001" whatever account user is passed, so a case can make the
// identity disagree with the registration URI without touching the authentication data.
RamalConvite ramal(std::string_view uri_registro = "sip:7001@pbx.test", std::string usuario = "7001") {
    RamalConvite r;
    r.uri_registro = uri(uri_registro);
    r.usuario = std::move(usuario);
    r.credencial.usuario = "7001";
    r.credencial.senha = "segredo";
    return r;
}

// O contato como o endpoint o monta: o usuário recebido no endereço local.
MontarContato contato_local() {
    // The received user goes into the contact unchanged, which lets the tests see which user the
    // INVITE asked for.
    return [](std::string_view usuario) -> nucleo::Resultado<pilha::UriSip, pilha::ErroSip> {
        return pilha::montar_uri_sip(usuario, "127.0.0.1", 5070, pilha::Protocolo::udp);
    };
}

TEST(MontarConvite, OpcoesDoInvite) {
    const auto c = montar_convite(ramal(), "1140028922", "v=0\r\n", contato_local());
    ASSERT_TRUE(c.ok()) << c.erro();
    // The destination joins the dialled number to the host of the registration URI.
    EXPECT_EQ(pilha::escrever(c->destino), "sip:1140028922@pbx.test");
    EXPECT_EQ(pilha::escrever(c->origem), "sip:7001@pbx.test");
    EXPECT_EQ(pilha::escrever(c->contato), "sip:7001@127.0.0.1:5070");
    EXPECT_EQ(c->tipo_conteudo, "application/sdp");
    EXPECT_EQ(c->corpo, "v=0\r\n");
    ASSERT_TRUE(c->credencial);
    EXPECT_EQ(c->credencial->usuario, "7001");
    EXPECT_EQ(c->credencial->senha, "segredo");

    // Domínio IPv6 entre colchetes; "*", "#" e "+" do número chegam à Request-URI.
    const auto v6 = montar_convite(ramal("sip:7001@[2001:db8::1]:5080"), "+55*72#", "", contato_local());
    ASSERT_TRUE(v6.ok()) << v6.erro();
    // The host is stored without brackets, and writing the URI puts them back. Likewise the user
    // keeps a plain "#", which is written as %23 because a bare "#" would begin a fragment; "+"
    // and "*" need no escaping.
    EXPECT_EQ(v6->destino.host, "2001:db8::1");
    EXPECT_EQ(v6->destino.usuario, "+55*72#");
    EXPECT_EQ(pilha::escrever(v6->destino), "sip:+55*72%23@[2001:db8::1]");
    EXPECT_FALSE(v6->destino.porta) << "a porta do registro não vai para o destino";
    EXPECT_EQ(texto_dominio(v6->origem), "[2001:db8::1]");
}

TEST(MontarConvite, FalhasNaOrdem) {
    auto sem_contato = [](std::string_view) -> nucleo::Resultado<pilha::UriSip, pilha::ErroSip> {
        return nucleo::falha(pilha::erro_generico("sem endereço local"));
    };
    // Ignores the requested user and succeeds with 7002, so the failure has to come from comparing
    // the contact with the extension.
    auto outro_usuario = [](std::string_view) -> nucleo::Resultado<pilha::UriSip, pilha::ErroSip> {
        return pilha::montar_uri_sip("7002", "127.0.0.1", 5070, pilha::Protocolo::udp);
    };
    auto credencial_vazia = ramal();
    credencial_vazia.credencial.usuario = " \t";
    // In the first case both the number and the contact would fail, so the message proves which is
    // checked first. The account user " 7001 " passes the From check and fails only at the
    // Contact, which shows that it is trimmed before comparison.
    const struct {
        const char* nome;
        RamalConvite ramal;
        const char* numero;
        MontarContato contato;
        std::string esperado;
    } casos[] = {
        {"destino que não se lê vem antes do contato", ramal(), "1001%", sem_contato,
         "Número inválido para esta central (1001%): Address parse error: "},
        {"contato", ramal(), "1001", sem_contato, "Não foi possível montar o endereço de contato: Error: sem endereço local"},
        {"From de outro usuário", ramal("sip:7001@pbx.test", " 7002 "), "1001", contato_local(),
         "A identidade SIP da chamada está inválida: esperado o usuário do ramal '7002' no From."},
        {"Contact de outro usuário", ramal(), "1001", outro_usuario,
         "O contato SIP da chamada está inválido: esperado o usuário do ramal '7001' no Contact."},
        {"usuário da conta com espaços confere aparado", ramal("sip:7001@pbx.test", " 7001 "), "1001", outro_usuario,
         "O contato SIP da chamada está inválido: esperado o usuário do ramal '7001' no Contact."},
        {"credencial em branco", credencial_vazia, "1001", contato_local(), "O usuário de autenticação SIP está vazio."},
    };
    for (const auto& c : casos) {
        const auto r = montar_convite(c.ramal, c.numero, "", c.contato);
        ASSERT_FALSE(r.ok()) << c.nome;
        // Only the start is compared, because the number error goes on with the parser's own
        // detail.
        EXPECT_TRUE(r.erro().starts_with(c.esperado)) << c.nome << ": " << r.erro();
    }
}

TEST(DestinoTransferencia, MontaAUriOuRecusaAntes) {
    // Outer spaces are dropped, but a space, tab or no-break space inside is refused, as are a
    // host, parameters, headers or angle brackets. The no-break space literal is split in two
    // because the digits after it would otherwise be read as part of the hex escape.
    const struct {
        const char* destino;
        const char* dominio;
        const char* uri;  // nullptr: recusado
    } casos[] = {
        {" 2001 ", "pbx.test", "sip:2001@pbx.test"},
        {"2001", "[2001:db8::1]", "sip:2001@[2001:db8::1]"},
        {"2001", "192.0.2.10", "sip:2001@192.0.2.10"},
        {"joao.silva", "pbx.test", "sip:joao.silva@pbx.test"},
        {"2001@outra.test", "pbx.test", nullptr},
        {"2001;transport=tcp", "pbx.test", nullptr},
        {"2001?Subject=x", "pbx.test", nullptr},
        {"<sip:2001@outra.test>", "pbx.test", nullptr},
        {"20 01", "pbx.test", nullptr},
        {"20\t01", "pbx.test", nullptr},
        {"20\xC2\xA0" "01", "pbx.test", nullptr},
        {"", "pbx.test", nullptr},
        {"   ", "pbx.test", nullptr},
    };
    for (const auto& c : casos) {
        const auto r = destino_transferencia(c.destino, c.dominio);
        if (!c.uri) {
            ASSERT_FALSE(r.ok()) << c.destino;
            // The message quotes the trimmed destination, so a blank one shows up as empty
            // parentheses.
            const std::string aparado(api::aparar_espacos(c.destino));
            EXPECT_TRUE(r.erro().starts_with("Destino inválido (" + aparado + "): ")) << r.erro();
            // A refused destination has no URI to compare, so the loop must move on before the
            // result is dereferenced.
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.destino << ": " << r.erro();
        EXPECT_EQ(pilha::escrever(*r), c.uri);
    }
}

}  // namespace
}  // namespace brivo::sip
