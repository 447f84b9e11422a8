/*
 * Pins down how the call's SDP is written, read and answered. An offer or answer of ours is
 * compared as exact text, since line order, CR LF endings and version numbers are part of the
 * result. A remote body goes through interpretar_sdp_remoto, which chooses one audio section and
 * gives its address, port, codec, direction and index, or an error message. That choice then feeds
 * the address check and the answer to an offer with several streams. Later negotiations start from
 * our earlier text and change its version and direction, following the peer's media lines when
 * there are more of them.
 */
#include "midia/sdp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

using namespace brivo::midia;

namespace {

// make_address throws on text that is not an address, so a typing mistake in a case fails the test
// at once.
asio::ip::address ip(const char* texto) { return asio::ip::make_address(texto); }

// Troca LF por CR LF, para escrever os SDP dos casos legíveis.
std::string crlf(std::string_view texto) {
    // A CR goes in before each LF without looking at what precedes it, so the input must use bare
    // LF; text already in CR LF would come out with doubled CRs.
    std::string saida;
    for (char c : texto) {
        if (c == '\n') saida += '\r';
        saida += c;
    }
    return saida;
}

// Resposta típica de uma central: PCMA antes de PCMU, telephone-event 101, ptime e direção.
constexpr std::string_view resposta_central =
    "v=0\n"
    "o=root 1903245730 1903245731 IN IP4 203.0.113.7\n"
    "s=Central\n"
    "c=IN IP4 203.0.113.7\n"
    "t=0 0\n"
    "m=audio 16384 RTP/AVP 8 0 101\n"
    "a=rtpmap:8 PCMA/8000\n"
    "a=rtpmap:0 PCMU/8000\n"
    "a=rtpmap:101 telephone-event/8000\n"
    "a=fmtp:101 0-16\n"
    "a=ptime:20\n"
    "a=maxptime:150\n"
    "a=sendrecv\n";

}  // namespace

TEST(SdpOferta, DozeLinhasExatas) {
    const auto oferta = montar_oferta_sdp(ip("10.0.0.5"), 12346, 123);
    // The given number serves as both session id and first version, hence 123 twice in the o=
    // line. A later rewrite raises only the second.
    EXPECT_EQ(oferta.id_sessao, 123u);
    EXPECT_EQ(oferta.texto,
              "v=0\r\n"
              "o=brivotui 123 123 IN IP4 10.0.0.5\r\n"
              "s=Brivo Tui\r\n"
              "c=IN IP4 10.0.0.5\r\n"
              "t=0 0\r\n"
              "m=audio 12346 RTP/AVP 0 8 101\r\n"
              "a=rtpmap:0 PCMU/8000\r\n"
              "a=rtpmap:8 PCMA/8000\r\n"
              "a=rtpmap:101 telephone-event/8000\r\n"
              "a=fmtp:101 0-16\r\n"
              "a=ptime:20\r\n"
              "a=sendrecv\r\n");

    // 4294967295 is the largest 32-bit id and must be printed unsigned. An IPv6 address changes
    // the type to IP6 in both o= and c=, and goes without the brackets used in URIs.
    const auto v6 = montar_oferta_sdp(ip("2001:db8::1"), 10000, 4294967295u).texto;
    EXPECT_NE(v6.find("o=brivotui 4294967295 4294967295 IN IP6 2001:db8::1\r\n"), std::string::npos);
    EXPECT_NE(v6.find("\r\nc=IN IP6 2001:db8::1\r\n"), std::string::npos);
    EXPECT_EQ(v6.find('['), std::string::npos);
}

TEST(SdpOferta, IdDeSessaoSorteadoELidoDeVolta) {
    // With no id given, the function draws one and returns a result to be opened with valor();
    // with an id it returns the offer directly.
    const auto a = montar_oferta_sdp(ip("10.0.0.5"), 10000).valor();
    const auto b = montar_oferta_sdp(ip("10.0.0.5"), 10000).valor();
    // The reader returns the version field, which equals the id here because a new offer starts
    // with the same number in both.
    EXPECT_EQ(ler_versao_sdp(a.texto), a.id_sessao);
    // Dois sorteios de 32 bits iguais: uma chance em 4 bilhões.
    EXPECT_NE(a.id_sessao, b.id_sessao);
}

TEST(SdpResposta, LeiEscolhidaETelephoneEventDaOferta) {
    struct Caso {
        const char* nome;
        bool pcma;
        bool evento;
        // Used only when evento is true: the PCMA case passes 101, yet no 101 shows up in its
        // expected text.
        std::uint8_t pt;
        const char* midia;  // da linha m= em diante
    };
    const Caso casos[] = {
        {"PCMU sem evento", false, false, 0,
         "m=audio 20000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\na=ptime:20\na=sendrecv\n"},
        {"PCMA sem evento", true, false, 101,
         "m=audio 20000 RTP/AVP 8\na=rtpmap:8 PCMA/8000\na=ptime:20\na=sendrecv\n"},
        {"PCMU com evento 96", false, true, 96,
         "m=audio 20000 RTP/AVP 0 96\na=rtpmap:0 PCMU/8000\na=rtpmap:96 telephone-event/8000\n"
         "a=fmtp:96 0-16\na=ptime:20\na=sendrecv\n"},
    };
    for (const auto& c : casos) {
        const auto texto = montar_resposta_sdp(ip("192.0.2.1"), 20000, c.pcma, c.evento, c.pt, 77);
        // The session part is the same in all cases, so each case lists only what depends on its
        // arguments: the m= line with a single law and, if asked for, the event lines.
        EXPECT_EQ(texto, crlf(std::string("v=0\no=brivotui 77 77 IN IP4 192.0.2.1\ns=Brivo Tui\n"
                                          "c=IN IP4 192.0.2.1\nt=0 0\n") +
                              c.midia))
            << c.nome;
    }
}

TEST(SdpRemoto, RespostaDeCentral) {
    // Runs the same body with LF and with CR LF, as the reader must accept both line endings.
    for (const std::string& texto : {std::string(resposta_central), crlf(resposta_central)}) {
        const auto r = interpretar_sdp_remoto(texto);
        ASSERT_TRUE(r.ok()) << r.erro();
        EXPECT_EQ(r->endereco, "203.0.113.7");
        EXPECT_EQ(r->porta, 16384);
        EXPECT_EQ(r->codec, CodecG711::Pcma);  // a ordem do par decide
        EXPECT_TRUE(r->evento_presente);
        EXPECT_EQ(r->evento_pt, 101);
        EXPECT_FALSE(r->sem_envio);
    }
}

// To be chosen, an audio section needs a readable nonzero port, the RTP/AVP profile in either
// letter case, and payload 0 or 8. The first such section wins, even if refused or unsupported
// ones come before it. When none qualifies, the error tells why, and the port is examined before
// the address: a body with port 0 and no c= line reports the refusal, not the missing address.
TEST(SdpRemoto, Casos) {
    struct Esperado {
        std::string endereco;
        std::uint16_t porta;
        CodecG711 codec;
        bool evento_presente;
        std::uint8_t evento_pt;
        // True when the peer does not want our audio, that is, when its audio section says
        // sendonly or inactive. recvonly leaves it false, because there the peer only listens.
        bool sem_envio;
    };
    struct Caso {
        const char* nome;
        std::string sdp;
        // Holds either the expected fields or the exact error message, and the kind held decides
        // which checks the loop makes.
        std::variant<Esperado, std::string> esperado;
    };
    const std::string sessao = "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n";
    // The order of the payload list picks the codec: "97 8 0" gives PCMA because 8 comes before 0.
    // Entries that are not numbers in range are skipped, so "abc 18 300 -1 97" is reported as [18,
    // 97]. The last telephone-event rtpmap of the audio section decides the event type: 96
    // followed by 101 gives 101, and one with an unreadable number clears what was found before.
    // Attributes of other sections do not count for the event or for sem_envio.
    const Caso casos[] = {
        {"PCMU simples", sessao + "m=audio 4000 RTP/AVP 0\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, false, 0, false}},
        {"porta zero", sessao + "m=audio 0 RTP/AVP 0\n",
         "A central recusou o áudio (porta zero)."},
        {"porta 4000/2", sessao + "m=audio 4000/2 RTP/AVP 0\n",
         "A resposta não trouxe porta de áudio."},
        {"porta acima de 65535", sessao + "m=audio 65536 RTP/AVP 0\n",
         "A resposta não trouxe porta de áudio."},
        {"porta com +", sessao + "m=audio +4002 RTP/AVP 0\n",
         Esperado{"10.0.0.1", 4002, CodecG711::Pcmu, false, 0, false}},
        {"sem m= de áudio", sessao + "m=video 5000 RTP/AVP 96\n",
         "A resposta não trouxe porta de áudio."},
        {"m= sem porta", sessao + "m=audio\n", "A resposta não trouxe porta de áudio."},
        {"porta vem antes de endereço", "m=audio 0 RTP/AVP 0\n",
         "A central recusou o áudio (porta zero)."},
        {"sem c=", "v=0\nm=audio 4000 RTP/AVP 0\n", "A resposta não trouxe endereço de mídia."},
        {"c= com dois campos", "c=IN IP4\nm=audio 4000 RTP/AVP 0\n",
         "A resposta não trouxe endereço de mídia."},
        {"sem G.711", sessao + "m=audio 4000 RTP/AVP 18 97 101\n",
         "A central não aceitou G.711. Payloads oferecidos por ela: [18, 97, 101]."},
        {"lista vazia", sessao + "m=audio 4000 RTP/AVP\n",
         "A central não aceitou G.711. Payloads oferecidos por ela: []."},
        {"payloads ilegíveis ficam fora", sessao + "m=audio 4000 RTP/AVP abc 18 300 -1 97\n",
         "A central não aceitou G.711. Payloads oferecidos por ela: [18, 97]."},
        {"8 antes de 0", sessao + "m=audio 4000 RTP/AVP 97 8 0\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcma, false, 0, false}},
        {"c= de mídia vence o de sessão", sessao + "m=audio 4000 RTP/AVP 0\nc=IN IP4 10.0.0.2\n",
         Esperado{"10.0.0.2", 4000, CodecG711::Pcmu, false, 0, false}},
        {"c= de vídeo troca só o de sessão",
         "c=IN IP4 10.0.0.1\nm=audio 4000 RTP/AVP 0\nm=video 5000 RTP/AVP 96\nc=IN IP4 10.0.0.9\n",
         Esperado{"10.0.0.9", 4000, CodecG711::Pcmu, false, 0, false}},
        {"c= de mídia fica depois do vídeo",
         "m=audio 4000 RTP/AVP 0\nc=IN IP4 10.0.0.2\nm=video 5000 RTP/AVP 96\nc=IN IP4 10.0.0.9\n",
         Esperado{"10.0.0.2", 4000, CodecG711::Pcmu, false, 0, false}},
        {"IPv6 sem validar", "c=IN IP6 2001:db8::1\nm=audio 4000 RTP/AVP 0\n",
         Esperado{"2001:db8::1", 4000, CodecG711::Pcmu, false, 0, false}},
        {"/ttl fica de fora", "c=IN IP4 224.2.1.1/127\nm=audio 4000 RTP/AVP 0\n",
         Esperado{"224.2.1.1", 4000, CodecG711::Pcmu, false, 0, false}},
        {"/ttl/quantidade fica de fora",
         sessao + "m=audio 4000 RTP/AVP 0\nc=IN IP4 224.2.1.1/127/3\n",
         Esperado{"224.2.1.1", 4000, CodecG711::Pcmu, false, 0, false}},
        {"o primeiro m= de áudio usável vence",
         sessao + "m=audio 4000 RTP/AVP 0\nm=audio 0 RTP/AVP 8\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, false, 0, false}},
        {"m= recusado e depois um usável",
         sessao + "m=audio 0 RTP/AVP 0\na=inactive\nm=audio 4002 RTP/AVP 8\nc=IN IP4 10.0.0.3\n",
         Esperado{"10.0.0.3", 4002, CodecG711::Pcma, false, 0, false}},
        {"sem G.711 e depois um usável",
         sessao + "m=audio 4000 RTP/AVP 18\nc=IN IP4 10.0.0.3\nm=audio 4002 RTP/AVP 0\n",
         Esperado{"10.0.0.1", 4002, CodecG711::Pcmu, false, 0, false}},
        {"só RTP/SAVP", sessao + "m=audio 4000 RTP/SAVP 0 8\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:x\n",
         "O áudio oferecido usa o perfil RTP/SAVP, que este aplicativo não suporta."},
        {"RTP/SAVP antes do RTP/AVP",
         sessao + "m=audio 4000 RTP/SAVP 0\na=sendonly\nm=audio 4002 rtp/avp 0\n",
         Esperado{"10.0.0.1", 4002, CodecG711::Pcmu, false, 0, false}},
        {"RTP/AVP sem G.711 e RTP/SAVP com G.711",
         sessao + "m=audio 4000 RTP/AVP 18\nm=audio 4002 RTP/SAVP 0\n",
         "A central não aceitou G.711. Payloads oferecidos por ela: [18]."},
        {"inactive na sessão não conta", "a=inactive\n" + sessao + "m=audio 4000 RTP/AVP 0\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, false, 0, false}},
        {"INACTIVE na seção de áudio", sessao + "m=audio 4000 RTP/AVP 0\nA=x\na=INACTIVE\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, false, 0, true}},
        {"sendonly do par: ele não quer receber", sessao + "m=audio 4000 RTP/AVP 0\na=sendonly\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, false, 0, true}},
        {"recvonly do par: ele quer o nosso áudio",
         sessao + "m=audio 4000 RTP/AVP 0\na=recvonly\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, false, 0, false}},
        {"inactive no vídeo não conta",
         sessao + "m=audio 4000 RTP/AVP 0\nm=video 5000 RTP/AVP 96\na=inactive\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, false, 0, false}},
        {"inactive com espaço em volta", sessao + "m=audio 4000 RTP/AVP 0\n \ta=inactive \r\r\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, false, 0, true}},
        {"a=inactivex não é direção", sessao + "m=audio 4000 RTP/AVP 0\na=inactivex\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, false, 0, false}},
        {"Telephone-Event em caixa mista",
         sessao + "m=audio 4000 RTP/AVP 0 101\na=rtpmap:101 Telephone-Event/8000\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, true, 101, false}},
        {"rtpmap de evento ilegível limpa o anterior",
         sessao + "m=audio 4000 RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\n"
                  "a=rtpmap:x telephone-event/8000\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, false, 101, false}},
        {"o último rtpmap de evento decide",
         sessao + "m=audio 4000 RTP/AVP 0 96 101\na=rtpmap:96 telephone-event/8000\n"
                  "a=rtpmap:101 telephone-event/16000\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, true, 101, false}},
        {"rtpmap de evento fora do áudio não conta",
         "a=rtpmap:101 telephone-event/8000\n" + sessao + "m=audio 4000 RTP/AVP 0\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, false, 0, false}},
        {"rtpmap com um campo só", sessao + "m=audio 4000 RTP/AVP 0\na=rtpmap:101\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, false, 0, false}},
        {"A=RTPMAP em maiúsculas é ignorado",
         sessao + "m=audio 4000 RTP/AVP 0\na=RTPMAP:101 telephone-event/8000\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, false, 0, false}},
        {"linhas com bytes de fora e linhas curtas",
         "\xC3\xA7=x\n\nc\nC=IN IP4 1.1.1.1\n" + sessao + "m=audio 4000 RTP/AVP 0\n",
         Esperado{"10.0.0.1", 4000, CodecG711::Pcmu, false, 0, false}},
    };
    for (const auto& c : casos) {
        const auto r = interpretar_sdp_remoto(c.sdp);
        // Error cases end here: the result has no value to open, and the whole message must match,
        // including the payload list.
        if (const auto* erro = std::get_if<std::string>(&c.esperado)) {
            ASSERT_FALSE(r.ok()) << c.nome;
            EXPECT_EQ(r.erro(), *erro) << c.nome;
            continue;
        }
        const auto& e = std::get<Esperado>(c.esperado);
        ASSERT_TRUE(r.ok()) << c.nome << ": " << r.erro();
        EXPECT_EQ(r->endereco, e.endereco) << c.nome;
        EXPECT_EQ(r->porta, e.porta) << c.nome;
        EXPECT_EQ(r->codec, e.codec) << c.nome;
        EXPECT_EQ(r->evento_presente, e.evento_presente) << c.nome;
        // With no event the number has no meaning and is not compared. The case with the
        // unreadable rtpmap relies on this, as it lists 101 beside a false flag.
        if (e.evento_presente) {
            EXPECT_EQ(r->evento_pt, e.evento_pt) << c.nome;
        }
        EXPECT_EQ(r->sem_envio, e.sem_envio) << c.nome;
    }
}

TEST(SdpRemoto, ListaLongaDePayloadsCabeNoLimite) {
    std::string m = "c=IN IP4 10.0.0.1\nm=audio 4000 RTP/AVP";
    // Covers the 32 dynamic types, 96 to 127. Neither 0 nor 8 is among them, so the G.711 error is
    // certain, and the full list would take 156 characters, well over the limit checked below.
    for (int pt = 96; pt < 128; ++pt) m += " " + std::to_string(pt);
    const auto r = interpretar_sdp_remoto(m + "\n");
    ASSERT_FALSE(r.ok());
    const std::string prefixo = "A central não aceitou G.711. Payloads oferecidos por ela: ";
    ASSERT_TRUE(r.erro().starts_with(prefixo));
    // The extra 1 drops the full stop that ends the message, leaving only the bracketed list.
    const std::string lista = r.erro().substr(prefixo.size(), r.erro().size() - prefixo.size() - 1);
    EXPECT_LE(lista.size(), 64u);
    EXPECT_TRUE(lista.starts_with("[96, 97, ")) << lista;
    // The cut falls between entries and the bracket is still closed, so the shortened list cannot
    // be taken for a complete one.
    EXPECT_TRUE(lista.ends_with(", ...]")) << lista;
}

TEST(SdpRemoto, TextoDoParRecortado) {
    EXPECT_EQ(recortar_texto_do_par("2001:db8::1"), "2001:db8::1");
    // Replacement works byte by byte: ESC becomes one question mark and the two UTF-8 bytes of ç
    // become two. Without the ESC, the remaining [2J is plain text and no longer a terminal
    // command.
    EXPECT_EQ(recortar_texto_do_par("a\x1b[2Jb\xC3\xA7"), "a?[2Jb??");
    // Text over 64 characters is cut with no sign of the cut, unlike the payload list, which ends
    // in an ellipsis.
    EXPECT_EQ(recortar_texto_do_par(std::string(100, 'x')), std::string(64, 'x'));
}

// Para onde o nosso áudio pode ir: só um IPv4 de um destino só; 0.0.0.0 é a espera antiga.
TEST(SdpRemoto, DestinoDaMidia) {
    struct Caso {
        const char* endereco;
        bool aceito;
    };
    const Caso casos[] = {
        {"203.0.113.7", true},
        {"127.0.0.1", true},
        {"10.255.255.255", true},  // sem a máscara, o broadcast de uma sub-rede é um IPv4 qualquer
        {"0.0.0.0", true},
        {"239.1.2.3", false},
        {"224.0.0.1", false},
        {"239.255.255.255", false},
        {"255.255.255.255", false},
        {"0.1.2.3", false},
        {"2001:db8::1", false},
        {"::ffff:203.0.113.7", false},
        {"pbx.exemplo", false},
        {"", false},
    };
    for (const auto& c : casos) {
        SdpRemoto sdp;
        sdp.endereco = c.endereco;
        sdp.porta = 4000;
        const auto r = destino_da_midia(sdp);
        ASSERT_EQ(r.ok(), c.aceito) << c.endereco;
        if (r.ok()) {
            EXPECT_EQ(r->address().to_string(), c.endereco);
            EXPECT_EQ(r->port(), 4000);
        } else {
            // The message simply joins address, colon and port, so the empty address gives ":4000"
            // and an IPv6 one gets no brackets.
            EXPECT_EQ(r.erro(), std::string("A central informou um endereço de áudio inválido: ") +
                                    c.endereco + ":4000");
        }
    }
}

// The version is the third field of an o= line, and a line where it is missing or unreadable is
// passed over in favour of a later one. The range is the full 64 bits: 18446744073709551615 is
// read, while one more gives nothing instead of wrapping.
TEST(SdpVersao, LeituraDoOrigin) {
    const struct {
        const char* nome;
        const char* sdp;
        std::optional<std::uint64_t> versao;
    } casos[] = {
        {"oferta nossa", "v=0\r\no=brivotui 123 123 IN IP4 10.0.0.5\r\n", 123},
        {"segundo o= vale quando o primeiro não é número", "o=a 1 x IN\no=b 2 77 IN\n", 77},
        {"sem o=", "v=0\r\ns=x\r\n", std::nullopt},
        {"o= curto", "o=a 1\n", std::nullopt},
        {"maior u64", "o=a 1 18446744073709551615\n", 18446744073709551615ull},
        {"acima de u64", "o=a 1 18446744073709551616\n", std::nullopt},
        {"com +", "o=a 1 +5\n", 5},
        {"espaço antes do o= não é o=", " o=a 1 5\n", std::nullopt},
        {"CRs no fim", "o=a 1 5\r\r\n", 5},
    };
    // CRs at the end of a line are dropped before reading, but leading spaces are not: " o=a 1 5"
    // is no origin line.
    for (const auto& c : casos) EXPECT_EQ(ler_versao_sdp(c.sdp), c.versao) << c.nome;
}

TEST(SdpReescrita, DirecaoEVersao) {
    const auto oferta = montar_oferta_sdp(ip("10.0.0.5"), 12346, 123).texto;
    const auto espera = reescrever_direcao_sdp(oferta, "sendonly", 124);
    std::string esperado = oferta;
    // Both replacements cover exactly the old text, 18 and 10 characters, so the comparison also
    // proves that the rest of the offer is unchanged.
    esperado.replace(esperado.find("o=brivotui 123 123"), 18, "o=brivotui 123 124");
    esperado.replace(esperado.find("a=sendrecv"), 10, "a=sendonly");
    EXPECT_EQ(espera, esperado);
    EXPECT_EQ(ler_versao_sdp(espera), 124u);
    // The result does not depend on the direction or version found in the input, so coming back
    // from hold may start from the held text or from the first offer.
    EXPECT_EQ(reescrever_direcao_sdp(espera, "sendrecv", 125),
              reescrever_direcao_sdp(oferta, "sendrecv", 125));

    // Which direction gets replaced follows a fixed list, not the order in the text: with inactive
    // first and sendrecv twice after it, both sendrecv lines change and inactive stays. With no
    // direction at all, one is added at the end, after blank final lines are removed. Only the
    // first o= line with at least three fields gets the new version, and its fields are joined
    // again with single spaces: "u  1   2" becomes "u 1 9".
    const struct {
        const char* nome;
        const char* sdp;
        const char* esperado;
    } casos[] = {
        {"sem direção, dois CR LF no fim", "v=0\r\ns=x\r\n\r\n", "v=0\r\ns=x\r\na=sendonly\r\n"},
        {"sem direção e sem fim de linha", "v=0", "v=0\r\na=sendonly\r\n"},
        {"a primeira da lista vence, todas as ocorrências",
         "a=inactive\na=sendrecv\na=sendrecv\n", "a=inactive\r\na=sendonly\r\na=sendonly\r\n"},
        {"recvonly trocado, LF vira CR LF, sem LF final", "a=recvonly\nx", "a=sendonly\r\nx"},
        {"origin com espaços em excesso", "o=u  1   2 IN\t IP4  h\na=sendrecv\n",
         "o=u 1 9 IN IP4 h\r\na=sendonly\r\n"},
        {"origin de três campos", "o=u 1 2\na=sendrecv\n", "o=u 1 9\r\na=sendonly\r\n"},
        {"só o primeiro origin completo", "o=u 1\no=a b c\no=d e f\na=sendrecv\n",
         "o=u 1\r\no=a b 9\r\no=d e f\r\na=sendonly\r\n"},
        {"CRs extras no fim das linhas", "a=sendrecv\r\r\nv=0\r\n",
         "a=sendonly\r\nv=0\r\n"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(reescrever_direcao_sdp(c.sdp, "sendonly", 9), c.esperado) << c.nome;
    }
}

// A seção escolhida numa oferta de vários fluxos e a direção pedida (da seção, ou da sessão).
TEST(SdpRemoto, IndiceEDirecaoDaSecaoEscolhida) {
    const std::string sessao = "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n";
    const struct {
        const char* nome;
        std::string sdp;
        // Counts the m= lines from 0, including video, refused and unsupported ones, because an
        // answer must put our audio at this same position. With RTP/SAVP and a port 0 section
        // first, the usable one has index 2.
        std::size_t indice;
        // The section's own attribute wins, then the session's, and sendrecv is the default. This
        // differs from sem_envio, which ignores an inactive given at session level.
        DirecaoSdp direcao;
    } casos[] = {
        {"um fluxo, sem direção", sessao + "m=audio 4000 RTP/AVP 0\n", 0, DirecaoSdp::sendrecv},
        {"vídeo antes, sendonly na seção", sessao + "m=video 5000 RTP/AVP 96\na=recvonly\nm=audio 4000 RTP/AVP 0\na=sendonly\n",
         1, DirecaoSdp::sendonly},
        {"inactive da sessão vale sem a da seção", "a=inactive\n" + sessao + "m=audio 4000 RTP/AVP 0\n", 0,
         DirecaoSdp::inactive},
        {"a da seção vence a da sessão", "a=sendonly\n" + sessao + "m=audio 4000 RTP/AVP 0\na=RECVONLY\n", 0,
         DirecaoSdp::recvonly},
        {"SAVP e recusado antes", sessao + "m=audio 4000 RTP/SAVP 0\nm=audio 0 RTP/AVP 0\nm=audio 4002 RTP/AVP 0\n",
         2, DirecaoSdp::sendrecv},
    };
    for (const auto& c : casos) {
        const auto r = interpretar_sdp_remoto(c.sdp);
        ASSERT_TRUE(r.ok()) << c.nome << ": " << r.erro();
        EXPECT_EQ(r->indice_midia, c.indice) << c.nome;
        EXPECT_EQ(r->direcao, c.direcao) << c.nome;
    }
}

TEST(SdpResposta, DirecaoDaRespostaPelaOfertaEPelaEspera) {
    using D = DirecaoSdp;
    // The peer's direction is mirrored first: its sendonly becomes our recvonly. Our hold then
    // takes away receiving, so sendrecv falls to sendonly and recvonly to inactive. Answers that
    // already do not receive, sendonly and inactive, stay as they are.
    const struct {
        D oferta;
        bool em_espera;
        D resposta;
    } casos[] = {
        {D::sendrecv, false, D::sendrecv}, {D::sendrecv, true, D::sendonly},
        {D::sendonly, false, D::recvonly}, {D::sendonly, true, D::inactive},
        {D::recvonly, false, D::sendonly}, {D::recvonly, true, D::sendonly},
        {D::inactive, false, D::inactive}, {D::inactive, true, D::inactive},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(direcao_resposta(c.oferta, c.em_espera), c.resposta)
            << nome_direcao(c.oferta) << (c.em_espera ? " em espera" : "");
    }
}

// Uma linha m= na resposta para cada uma da oferta, na ordem; só o áudio usável aceito.
TEST(SdpResposta, OfertaDeVariosFluxosMantemAsLinhasERecusaAsOutras) {
    const std::string oferta =
        "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n"
        "m=video 5000 RTP/AVP 96 97\na=rtpmap:96 H264/90000\n"
        "m=audio 4000 RTP/SAVP 0 8\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:x\n"
        "m=audio 4002 RTP/AVP 8 101\na=rtpmap:101 telephone-event/8000\na=sendonly\n"
        "m=application 9 TCP/BFCP *\n"
        "m=text 0 RTP/AVP\n";
    const auto escolhida = interpretar_sdp_remoto(oferta);
    ASSERT_TRUE(escolhida.ok()) << escolhida.erro();
    // Needs the same offer that escolhida was read from, since its index says which m= line is
    // accepted.
    const auto resposta = montar_resposta_oferta(oferta, *escolhida, ip("192.0.2.1"), 20000, 77);
    // Refused lines keep their media, profile and formats but get port 0 and lose their
    // attributes. The text line came without formats and receives a 0, so that it still has one.
    // The accepted section offers only the chosen PCMA and the event, and its recvonly mirrors the
    // offer's sendonly.
    EXPECT_EQ(resposta, crlf("v=0\no=brivotui 77 77 IN IP4 192.0.2.1\ns=Brivo Tui\nc=IN IP4 192.0.2.1\nt=0 0\n"
                             "m=video 0 RTP/AVP 96 97\n"
                             "m=audio 0 RTP/SAVP 0 8\n"
                             "m=audio 20000 RTP/AVP 8 101\na=rtpmap:8 PCMA/8000\na=rtpmap:101 telephone-event/8000\n"
                             "a=fmtp:101 0-16\na=ptime:20\na=recvonly\n"
                             "m=application 0 TCP/BFCP *\n"
                             "m=text 0 RTP/AVP 0\n"));
    // A resposta se lê de volta com o fluxo aceito no mesmo lugar.
    const auto relida = interpretar_sdp_remoto(resposta);
    ASSERT_TRUE(relida.ok()) << relida.erro();
    // Position 2 comes after the video and RTP/SAVP lines, just as in the offer. Leaving out a
    // refused line would shift it and pair our audio with another stream.
    EXPECT_EQ(relida->indice_midia, 2u);
    EXPECT_EQ(ler_linhas_midia(resposta).size(), 5u);

    // Um fluxo só: a mesma resposta de montar_resposta_sdp.
    const std::string simples = "v=0\nc=IN IP4 10.0.0.1\nm=audio 4000 RTP/AVP 0 8\n";
    const auto um = interpretar_sdp_remoto(simples);
    ASSERT_TRUE(um.ok());
    // Payload 0 comes first in the offer and there is no event, hence PCMU and the three arguments
    // false, false and 0.
    EXPECT_EQ(montar_resposta_oferta(simples, *um, ip("192.0.2.1"), 20000, 77),
              montar_resposta_sdp(ip("192.0.2.1"), 20000, false, false, 0, 77));
}

// A resposta ao re-INVITE do par: o nosso SDP com a direção que a oferta nova pede.
TEST(SdpResposta, ReofertaDoParRespondidaPelaRfc3264) {
    // Our current SDP, with id and version 50. The cases below answer with version 51, as a
    // changed body needs a higher one.
    const std::string local = montar_resposta_sdp(ip("192.0.2.1"), 20000, false, false, 0, 50);
    const std::string par = "v=0\nc=IN IP4 10.0.0.1\nm=audio 4000 RTP/AVP 0\n";
    const struct {
        const char* nome;
        // An empty string stands for a re-INVITE without a body. The peer then counts as sendrecv,
        // and only our own hold can change the direction.
        std::string oferta;
        bool em_espera;
        DirecaoSdp direcao;
    } casos[] = {
        {"sendrecv", par, false, DirecaoSdp::sendrecv},
        {"sendrecv com a nossa espera", par, true, DirecaoSdp::sendonly},
        {"o par em espera", par + "a=sendonly\n", false, DirecaoSdp::recvonly},
        {"o par em espera e nós também", par + "a=sendonly\n", true, DirecaoSdp::inactive},
        {"inactive", par + "a=inactive\n", false, DirecaoSdp::inactive},
        {"sem corpo", "", false, DirecaoSdp::sendrecv},
        {"sem corpo, com a nossa espera", "", true, DirecaoSdp::sendonly},
    };
    for (const auto& c : casos) {
        const auto r = responder_reoferta(local, c.oferta, c.em_espera, 51);
        EXPECT_EQ(r.direcao, c.direcao) << c.nome;
        // With one stream on both sides the answer is our earlier text with the new direction and
        // version, so address, port and codec stay as agreed.
        EXPECT_EQ(r.corpo, reescrever_direcao_sdp(local, nome_direcao(c.direcao), 51)) << c.nome;
        EXPECT_EQ(ler_versao_sdp(r.corpo), 51u) << c.nome;
    }
}

// Uma re-oferta com mais fluxos que o nosso SDP: a resposta segue as linhas m= dela, com o nosso
// áudio no lugar do áudio escolhido (RFC 3264 §6).
TEST(SdpResposta, ReofertaComMaisFluxosTemAsLinhasDaOferta) {
    // Has a single audio section while the offer has three m= lines, so rewriting the direction
    // alone would leave two of them unanswered.
    const std::string local = montar_resposta_sdp(ip("192.0.2.1"), 20000, false, true, 101, 50);
    const std::string oferta =
        "v=0\no=- 1 2 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n"
        "m=video 5000 RTP/AVP 96\na=rtpmap:96 H264/90000\n"
        "m=audio 4000 RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\na=sendonly\n"
        "m=text 5002 RTP/AVP 98\n";
    const auto r = responder_reoferta(local, oferta, false, 51);
    EXPECT_EQ(r.direcao, DirecaoSdp::recvonly);
    // The origin shows 50 51: the session id remains and only the version rises. Our audio section
    // moves to the second place with its port, codec and event number intact, and the video and
    // text lines around it are refused with port 0.
    EXPECT_EQ(r.corpo, crlf("v=0\no=brivotui 50 51 IN IP4 192.0.2.1\ns=Brivo Tui\nc=IN IP4 192.0.2.1\nt=0 0\n"
                            "m=video 0 RTP/AVP 96\n"
                            "m=audio 20000 RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n"
                            "a=fmtp:101 0-16\na=ptime:20\na=recvonly\n"
                            "m=text 0 RTP/AVP 98\n"));
    const auto relida = interpretar_sdp_remoto(r.corpo);
    ASSERT_TRUE(relida.ok()) << relida.erro();
    // Reading the answer back skips the refused video at index 0 and finds our audio at 1, the
    // place it had in the offer.
    EXPECT_EQ(relida->indice_midia, 1u);
}
