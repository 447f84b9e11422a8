#include "sip/pilha/endpoint.hpp"

#include <gtest/gtest.h>

#include "sip/pilha/analisador.hpp"

using namespace brivo::sip::pilha;

namespace {

struct CasoPublico {
    const char* nome;
    const char* via;
    std::optional<EnderecoPublico> esperado;
};

const CasoPublico casos[] = {
    {"received e rport", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKa;received=203.0.113.9;rport=40123",
     EnderecoPublico{"203.0.113.9", 40123}},
    {"só rport: o host do Via", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKa;rport=5062",
     EnderecoPublico{"10.0.0.5", 5062}},
    {"received sem rport", "SIP/2.0/TCP 10.0.0.5:5060;branch=z9hG4bKa;received=2001:db8::1",
     EnderecoPublico{"2001:db8::1", std::nullopt}},
    {"rport sem valor não diz nada", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKa;rport", std::nullopt},
    {"sem parâmetros", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKa", std::nullopt},
};

class PublicoDaResposta : public testing::TestWithParam<CasoPublico> {};

TEST_P(PublicoDaResposta, LidoDoViaDoTopo) {
    auto bruto = std::string("SIP/2.0 200 OK\r\nVia: ") + GetParam().via +
                 "\r\nVia: SIP/2.0/UDP 192.0.2.1;received=198.51.100.1;rport=1\r\n"
                 "From: <sip:a@b>;tag=1\r\nTo: <sip:a@b>\r\nCall-ID: x\r\nCSeq: 1 REGISTER\r\n"
                 "Content-Length: 0\r\n\r\n";
    auto m = analisar_mensagem(bruto);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(endereco_publico_da_resposta(*m), GetParam().esperado);
}

INSTANTIATE_TEST_SUITE_P(Tabela, PublicoDaResposta, testing::ValuesIn(casos),
                         [](const auto& info) { return "caso" + std::to_string(info.index); });

}  // namespace
