// Os cabeçalhos tipados: Via, endereços (From/To/Contact/Route/Refer-To), CSeq, Reason,
// Content-Type e os numéricos.
#include "sip/pilha/cabecalhos.hpp"

#include "sip/pilha/cseq.hpp"
#include "sip/pilha/endereco.hpp"
#include "sip/pilha/via.hpp"

#include <gtest/gtest.h>

namespace brivo::sip::pilha {
namespace {

// Each row states either the error the parse must give or the fields it must yield, so a new case
// is one more line in the table. The defaults in the struct let a failing row stop after its error
// code.
TEST(Via, TabelaDeLeitura) {
    struct Caso {
        const char* texto;
        std::optional<ErroCabecalho> erro;
        const char* transporte = "";
        const char* host = "";
        std::optional<std::uint16_t> porta = std::nullopt;
        const char* branch = "";
    };
    // The accepted rows allow blanks around the slashes, the semicolon, the equals sign and the
    // port colon. A transport given as "tcp" is reported as "TCP", and the brackets of an IPv6
    // host are dropped. Among the rejected rows, sintaxe marks text with the wrong shape, while
    // valor marks a well-placed piece that cannot be used: 99999 is all digits but exceeds 65535,
    // the largest port.
    const Caso casos[] = {
        {"SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK776asdhds", {}, "UDP", "192.0.2.1", 5060, "z9hG4bK776asdhds"},
        {"SIP / 2.0 / tcp  pc33.atlanta.com ; branch = z9hG4bKx", {}, "TCP", "pc33.atlanta.com", {}, "z9hG4bKx"},
        {"sip/2.0/ udp h.example;branch=z9hG4bKw", {}, "UDP", "h.example", {}, "z9hG4bKw"},
        {"SIP/2.0/TLS [2001:db8::9]:5061;branch=z9hG4bKy;rport", {}, "TLS", "2001:db8::9", 5061, "z9hG4bKy"},
        {"SIP/2.0/UDP h.example : 5080;branch=z9hG4bKz", {}, "UDP", "h.example", 5080, "z9hG4bKz"},
        {"SIP/3.0/UDP h", ErroCabecalho::sintaxe},
        {"SIP/2.0/UDP", ErroCabecalho::sintaxe},
        {"SIP/2.0/UDP h:99999", ErroCabecalho::valor},
        {"SIP/2.0/UDP h;;", ErroCabecalho::sintaxe},
        {"SIP/2.0/UDP h;rport=abc", ErroCabecalho::valor},
        {"SIP/2.0/UDP h lixo", ErroCabecalho::sintaxe},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        auto r = analisar_via(c.texto);
        if (c.erro) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.erro(), *c.erro);
            // A failed result holds no Via to compare, so the row ends here.
            continue;
        }
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->transporte, c.transporte);
        EXPECT_EQ(r->host, c.host);
        EXPECT_EQ(r->porta, c.porta);
        EXPECT_EQ(r->branch(), c.branch);
    }
}

// Covers the parameters a server adds to a Via on the way back, then writing a Via built field by
// field.
TEST(Via, ReceivedERportDeUmaResposta) {
    auto v = analisar_via("SIP/2.0/UDP 10.0.0.5:5060;rport=40123;branch=z9hG4bKabc;received=203.0.113.7");
    ASSERT_TRUE(v.ok());
    EXPECT_TRUE(v->tem_rport());
    EXPECT_EQ(v->rport(), 40123);
    EXPECT_EQ(v->received(), "203.0.113.7");
    // A escrita mantém a ordem dos parâmetros.
    EXPECT_EQ(escrever(*v), "SIP/2.0/UDP 10.0.0.5:5060;rport=40123;branch=z9hG4bKabc;received=203.0.113.7");
    Via nosso;
    nosso.transporte = "TCP";
    nosso.host = "::1";
    // The host is stored without brackets. An address full of colons needs them on the wire so
    // that the port can be told apart, hence "[::1]:5062" in the output.
    nosso.tipo_host = TipoHost::ipv6;
    nosso.porta = 5062;
    // A parameter whose value is nullopt is written as a bare name, with no equals sign.
    nosso.parametros = {{"branch", "z9hG4bK1"}, {"rport", std::nullopt}};
    EXPECT_EQ(escrever(nosso), "SIP/2.0/TCP [::1]:5062;branch=z9hG4bK1;rport");
    // The rport flag is in the list but carries no number, so the accessor gives an empty value,
    // just as it would have no port to offer.
    EXPECT_FALSE(nosso.rport().has_value());
}

// In this table a nome of nullopt means the address has no display name, which differs from the
// empty quoted name "" that must come back as an empty string. A null tag means that no tag may be
// found.
TEST(Endereco, TabelaDeLeitura) {
    struct Caso {
        const char* texto;
        bool ok;
        std::optional<std::string> nome = std::nullopt;
        const char* uri = "";
        const char* tag = nullptr;
    };
    const Caso casos[] = {
        {"\"Maria da Silva\" <sip:2001@pbx.example>;tag=a1", true, "Maria da Silva", "sip:2001@pbx.example", "a1"},
        {"Maria <sip:2001@pbx.example>", true, "Maria", "sip:2001@pbx.example"},
        {"Maria da Silva<sip:2001@pbx.example>", true, "Maria da Silva", "sip:2001@pbx.example"},
        {"<sip:2001@pbx.example;transport=tcp>;tag=9", true, std::nullopt, "sip:2001@pbx.example;transport=tcp", "9"},
        {"sip:2001@pbx.example;tag=9", true, std::nullopt, "sip:2001@pbx.example", "9"},
        {"\"J \\\"o\\\\ \" <tel:+5511999>", true, "J \"o\\ ", "tel:+5511999"},
        {"\"\" <sip:a@b>", true, "", "sip:a@b"},
        {"  <sip:a@b> ; tag = x ", true, std::nullopt, "sip:a@b", "x"},
        {"\"sem fim <sip:a@b>", false},
        {"Bell, Alexander <sip:a@b>", false},
        {"< sip:a@b >", false},
        {"<sip:a@b", false},
        {"sip:a@b?Route=x", false},
        {"<sip:a@b> lixo", false},
        {"", false},
        {"semesquema", false},
        {"\"CR\r no nome\" <sip:a@b>", false},
        {"CR\r\rsolto <sip:a@b>", false},
        {"\"LF escapado \\\n\" <sip:a@b>", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        auto r = analisar_endereco(c.texto);
        ASSERT_EQ(r.ok(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r->nome_exibicao, c.nome);
        EXPECT_EQ(r->uri, c.uri);
        if (c.tag) EXPECT_EQ(r->tag(), c.tag);
        else EXPECT_FALSE(r->tag().has_value());
        // A escrita relida dá o mesmo endereço.
        auto de_novo = analisar_endereco(escrever(*r));
        ASSERT_TRUE(de_novo.ok()) << escrever(*r);
        EXPECT_EQ(de_novo->nome_exibicao, r->nome_exibicao);
        EXPECT_EQ(de_novo->uri, r->uri);
        EXPECT_EQ(de_novo->parametros, r->parametros);
    }
}

TEST(Endereco, ListaDeContatosComExpires) {
    // The comma inside "Outro, Nome" is part of the name, so the text holds two addresses and not
    // three. Each keeps its own expires.
    auto r = analisar_lista_enderecos(
        "<sip:7001@10.0.0.5:5060>;expires=120, \"Outro, Nome\" <sip:7001@10.0.0.9;transport=tcp>;expires=3600;q=0.5");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].expires(), 120u);
    EXPECT_EQ((*r)[1].nome_exibicao, "Outro, Nome");
    EXPECT_EQ((*r)[1].expires(), 3600u);
    // A trailing comma is an error here, unlike in dividir_lista, which drops empty items.
    EXPECT_FALSE(analisar_lista_enderecos("<sip:a@b>,").ok());
    // Two addresses with no comma between them are not a list.
    EXPECT_FALSE(analisar_lista_enderecos("<sip:a@b>;expires=1 <sip:c@d>").ok());
}

TEST(CSeq, TabelaDeLeitura) {
    EXPECT_EQ(analisar_cseq("4711 INVITE").valor(), (CSeq{4711, "INVITE"}));
    EXPECT_EQ(analisar_cseq("  0009 \t REGISTER ").valor(), (CSeq{9, "REGISTER"}));
    // 4294967295 is the largest 32-bit number and is accepted; one more is well formed but out of
    // range, so it gives valor and not sintaxe.
    EXPECT_EQ(analisar_cseq("4294967295 BYE").valor(), (CSeq{4294967295u, "BYE"}));
    EXPECT_EQ(analisar_cseq("4294967296 BYE").erro(), ErroCabecalho::valor);
    // This number is 2^65. A 64-bit accumulator that wrapped around would end at 0 and let it
    // through, so the overflow has to be noticed while the digits are being read.
    EXPECT_EQ(analisar_cseq("36893488147419103232 REGISTER").erro(), ErroCabecalho::valor);
    EXPECT_EQ(analisar_cseq("INVITE").erro(), ErroCabecalho::sintaxe);
    EXPECT_EQ(analisar_cseq("1").erro(), ErroCabecalho::sintaxe);
    EXPECT_EQ(analisar_cseq("1 INVITE extra").erro(), ErroCabecalho::sintaxe);
    // The sign is not a digit, so this is a syntax error and not a number out of range.
    EXPECT_EQ(analisar_cseq("-1 INVITE").erro(), ErroCabecalho::sintaxe);
    EXPECT_EQ(escrever(CSeq{2, "ACK"}), "2 ACK");
}

TEST(Reason, LeEEscreve) {
    // The blanks before each semicolon are accepted, and the escaped quotes come back as plain
    // ones in texto.
    auto r = analisar_reason("SIP ;cause=200 ;text=\"Call completed \\\"elsewhere\\\"\"");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->protocolo, "SIP");
    EXPECT_EQ(r->cause, 200);
    EXPECT_EQ(r->texto, "Call completed \"elsewhere\"");
    auto q850 = analisar_reason("Q.850;cause=16;text=\"Terminated\"");
    ASSERT_TRUE(q850.ok());
    EXPECT_EQ(q850->cause, 16);
    EXPECT_EQ(escrever(*q850), "Q.850;cause=16;text=\"Terminated\"");
    // A cause that is not a number fails the whole header instead of being dropped, and so does a
    // missing protocol.
    EXPECT_FALSE(analisar_reason("SIP;cause=abc").ok());
    EXPECT_FALSE(analisar_reason(";cause=1").ok());
}

TEST(TipoConteudo, LeSemCaixaComParametros) {
    auto t = analisar_tipo_conteudo("Application/SDP");
    ASSERT_TRUE(t.ok());
    // The type and subtype are compared without regard to case, so callers can pass lower case
    // whatever the peer sent.
    EXPECT_TRUE(t->eh("application", "sdp"));
    auto mp = analisar_tipo_conteudo("multipart/mixed;boundary=unique-boundary-1");
    ASSERT_TRUE(mp.ok());
    EXPECT_EQ(valor_parametro(mp->parametros, "boundary"), "unique-boundary-1");
    // Both halves are required, with or without the slash.
    EXPECT_FALSE(analisar_tipo_conteudo("application").ok());
    EXPECT_FALSE(analisar_tipo_conteudo("application/").ok());
}

TEST(Numericos, MaxForwardsExpiresEMinExpires) {
    Mensagem m = Mensagem::nova_resposta(423);
    m.adicionar("Min-Expires", " 60 ");
    // 4294967296 is 2^32, one past the range. Adding it succeeds, as the number is checked only
    // when expires() reads it.
    m.adicionar("Expires", "4294967296");
    m.adicionar("Max-Forwards", "70");
    m.adicionar("Call-ID", " abc@h ");
    EXPECT_EQ(min_expires(m).valor(), 60u);
    EXPECT_EQ(expires(m).erro(), ErroCabecalho::valor);
    EXPECT_EQ(max_forwards(m).valor(), 70);
    EXPECT_EQ(call_id(m).valor(), "abc@h");
    // Replacing the value and then removing the header walks expires() through its three failures:
    // valor for too large, sintaxe for a sign, ausente for no header.
    m.definir("Expires", "-1");
    EXPECT_EQ(expires(m).erro(), ErroCabecalho::sintaxe);
    m.remover("Expires");
    EXPECT_EQ(expires(m).erro(), ErroCabecalho::ausente);
    // Leading zeros do not switch to octal: "0042" is 42, not 34.
    EXPECT_EQ(analisar_u32("0042"), 42u);
    EXPECT_FALSE(analisar_u32("+1").has_value());
}

TEST(Mensagem, NomesCompactosEOperacoesDeLista) {
    // O primeiro Via de um pedido vai à primeira linha, antes do que já havia.
    Mensagem novo = Mensagem::nova_requisicao("REGISTER", "sip:a@b");
    novo.adicionar("From", "<sip:x@y>;tag=1");
    novo.adicionar_no_topo("Via", "SIP/2.0/UDP a;branch=z9hG4bK1");
    EXPECT_EQ(novo.cabecalhos.front().nome, "Via");

    Mensagem m = Mensagem::nova_requisicao("INVITE", "sip:a@b");
    m.adicionar("v", "SIP/2.0/UDP a;branch=z9hG4bK1");
    m.adicionar("Via", "SIP/2.0/UDP b;branch=z9hG4bK2");
    m.adicionar("f", "<sip:x@y>;tag=1");
    m.adicionar_no_topo("Via", "SIP/2.0/UDP topo;branch=z9hG4bK0");
    // The count joins the compact "v", the long "Via" and the one put on top.
    EXPECT_EQ(m.contar("VIA"), 3u);
    EXPECT_EQ(via_do_topo(m)->host, "topo");
    EXPECT_EQ(m.valor("From"), "<sip:x@y>;tag=1");
    // Removing by the compact name takes the topmost entry, although it was added as "Via", so the
    // Via for host "a" comes up next.
    EXPECT_TRUE(m.remover_primeiro("v"));
    EXPECT_EQ(via_do_topo(m)->host, "a");
    m.definir("VIA", "SIP/2.0/TCP so;branch=z9hG4bK3");
    // Two Via headers were left; definir leaves a single one, in the first position.
    EXPECT_EQ(m.contar("v"), 1u);
    EXPECT_EQ(m.cabecalhos.front().valor, "SIP/2.0/TCP so;branch=z9hG4bK3");
    // Nomes que a pilha não classifica também casam sem caixa e pela forma compacta.
    m.adicionar("k", "timer");
    m.adicionar("X-Extra", "1");
    EXPECT_EQ(m.valor("SUPPORTED"), "timer");
    EXPECT_EQ(m.contar("x-extra"), 1u);
    EXPECT_EQ(m.buscar("Record-Route"), nullptr);
    EXPECT_EQ(nome_longo("k"), "Supported");
    EXPECT_TRUE(mesmo_cabecalho("l", "content-LENGTH"));
    EXPECT_FALSE(mesmo_cabecalho("x", "y"));
    // Commas inside quotes or angle brackets do not split, the blanks around items are trimmed and
    // empty items vanish.
    EXPECT_EQ(dividir_lista(" a , \"b, c\" , <sip:d,e>;p=1 ,, "),
              (std::vector<std::string_view>{"a", "\"b, c\"", "<sip:d,e>;p=1"}));
    EXPECT_EQ(frase_padrao(481), "Call/Transaction Does Not Exist");
    // A code with no phrase of its own falls back to the one for its class, here 4xx.
    EXPECT_EQ(frase_padrao(499), "Client Error");
}

}  // namespace
}  // namespace brivo::sip::pilha
