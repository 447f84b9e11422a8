/*
 * Drives the SIP registration state machine by hand: a test feeds it events (attempt started,
 * response, failure, deadline passed, wait over) with an invented instant and checks the list of
 * actions it hands back. No network or clock takes part, so an hour of validity passes in one
 * call. ver() flattens an action list into a Visto that the assertions read. The order of calls
 * matters, because a MaquinaRegistro keeps its failure count, current validity and learned minimum
 * between them. The first three tests cover the free functions for granted validity, renewal delay
 * and message texts.
 */
#include "sip/registro/maquina_registro.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace brivo::sip {
namespace {

using namespace std::chrono_literals;
using api::TransporteSip;

pilha::UriSip nosso() { return pilha::montar_uri_sip("7001", "10.0.0.5", 40000, pilha::Protocolo::tcp); }

// Headers are added in the order listed. An empty list gives a bare status, which stands for an
// answer with neither Expires nor Contact.
pilha::Mensagem resposta(std::uint16_t status, std::initializer_list<std::pair<const char*, const char*>> cabecalhos) {
    auto m = pilha::Mensagem::nova_resposta(status);
    for (auto [n, v] : cabecalhos) m.adicionar(n, v);
    return m;
}

TEST(ExpiraConcedida, CasosDaLeitura) {
    struct Caso {
        const char* nome;
        pilha::Mensagem ok;
        std::uint32_t pedida;
        std::uint32_t esperada;
    };
    // The rows fix an order of sources: our own binding in Contact, then a readable Expires, then
    // the expires of another Contact, then the value asked for. The result is cut to the request
    // and afterwards raised to 30, so the floor wins: a request of 20 with no headers gives 30,
    // while Expires 3600 against a request of 300 gives 300.
    const Caso casos[] = {
        {"Expires maior que o pedido", resposta(200, {{"Expires", "3600"}}), 300, 300},
        {"Expires abaixo de 30", resposta(200, {{"Expires", "10"}}), 300, 30},
        {"Expires com +", resposta(200, {{"Expires", " +60 "}}), 300, 60},
        {"Expires -1 cai no Contact", resposta(200, {{"Expires", "-1"}, {"Contact", "<sip:x@h>;expires=120"}}), 300, 120},
        {"Expires abc cai no Contact", resposta(200, {{"Expires", "abc"}, {"Contact", "<sip:x@h>;expires=120"}}), 300, 120},
        {"Expires vazio cai no Contact", resposta(200, {{"Expires", ""}, {"Contact", "<sip:x@h>;expires=120"}}), 300, 120},
        {"sem Expires, Contact de qualquer URI", resposta(200, {{"Contact", "<sip:outro@h>;expires=120"}}), 300, 120},
        {"nada: o pedido", resposta(200, {}), 300, 300},
        {"nada e pedido abaixo de 30", resposta(200, {}), 20, 30},
        {"pedido 60, Expires 20", resposta(200, {{"Expires", "20"}}), 60, 30},
        // Dois aparelhos no mesmo usuário: o outro com validade maior vem antes; vale a nossa.
        {"a nossa ligação vence a do outro aparelho",
         resposta(200, {{"Contact", "<sip:7001@10.0.0.9:5070>;expires=3600, <sip:7001@10.0.0.5:40000;transport=TCP>;expires=240"}}),
         3600, 240},
        {"a nossa ligação vence o Expires",
         resposta(200, {{"Expires", "3600"}, {"Contact", "<sip:7001@10.0.0.5:40000;transport=tcp>;expires=90"}}), 3600, 90},
        {"Contact ilegível: o Expires", resposta(200, {{"Expires", "100"}, {"Contact", "<<<"}}), 300, 100},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(expira_concedida(c.ok, nosso(), c.pedida), c.esperada);
    }
}

TEST(AtrasoRenovacao, TabelaPorTransporte) {
    struct Caso {
        std::uint32_t e;
        TransporteSip t;
        std::uint32_t r;
    };
    // Over TCP the short validities renew at half (120 gives 60) and the longer ones at four
    // fifths (300 gives 240, 3600 gives 2880); the UDP rows give 45. The last row equals
    // 4294967295 / 5, which is what a product by 4 held at the 32-bit maximum and then divided by
    // 5 yields. A wrapping product would give 858993458.
    const Caso casos[] = {{30, TransporteSip::tcp, 15},    {60, TransporteSip::tcp, 30},   {120, TransporteSip::tcp, 60},
                          {120, TransporteSip::udp, 45},   {300, TransporteSip::tcp, 240}, {300, TransporteSip::udp, 45},
                          {3600, TransporteSip::tcp, 2880}, {3600, TransporteSip::udp, 45},
                          {4294967295u, TransporteSip::tls, 858993459}};
    for (const auto& c : casos) EXPECT_EQ(atraso_renovacao(c.e, c.t), c.r) << c.e;
}

TEST(TextosRegistro, RecusasEErros) {
    EXPECT_EQ(motivo_recusa(401, ""), "Usuário ou senha recusados pela central.");
    EXPECT_EQ(motivo_recusa(403, ""), "Usuário ou senha recusados pela central.");
    EXPECT_EQ(motivo_recusa(404, ""), "A central não reconhece este ramal.");
    EXPECT_EQ(motivo_recusa(407, ""), "O proxy exigiu autenticação que a central não aceitou.");
    EXPECT_EQ(motivo_recusa(408, ""), "A central não respondeu a tempo.");
    EXPECT_EQ(motivo_recusa(503, ""), "Central indisponível no momento.");
    // For this code the standard phrase wins over the reason passed in: the text says Accepted,
    // not Aceito.
    EXPECT_EQ(motivo_recusa(202, "Aceito"), "A central respondeu 202 Accepted.");
    // Classification works on the text of the error, so rewording a message elsewhere can drop it
    // into the generic case checked last, which keeps the whole text after its prefix.
    EXPECT_EQ(classificar_erro_registro("Transaction error: Timeout: F"),
              "Sem resposta da central. Verifique o endereço, a porta e o firewall.");
    EXPECT_EQ(classificar_erro_registro("Error: Não foi possível resolver o endereço x:5060: y"),
              "Não foi possível resolver o endereço da central.");
    EXPECT_EQ(classificar_erro_registro("Error: Informe o endereço da central."),
              "Falha na conexão: Error: Informe o endereço da central.");
}

// ---- a máquina ----

struct Visto {
    // The two vectors keep each entry in order, while the fields after them hold the last value
    // seen or a flag. An empty optional means the action was not requested.
    std::vector<EstadoRegistro> publicados;
    std::vector<std::string> logs;
    std::optional<std::uint32_t> registrar;
    std::optional<acao::Aguardar> aguardar;
    bool novo_objeto = false;
    bool anotou = false;
};

// The relative order of actions of different kinds is lost here, so a test that depends on it must
// look at the raw vector.
Visto ver(const std::vector<AcaoRegistro>& acoes) {
    Visto v;
    for (const auto& a : acoes) {
        if (auto* p = std::get_if<acao::Publicar>(&a)) v.publicados.push_back(p->estado);
        if (auto* l = std::get_if<acao::Log>(&a)) v.logs.push_back(l->texto);
        if (auto* r = std::get_if<acao::Registrar>(&a)) v.registrar = r->expira;
        if (auto* w = std::get_if<acao::Aguardar>(&a)) v.aguardar = *w;
        if (std::holds_alternative<acao::NovoObjeto>(a)) v.novo_objeto = true;
        if (std::holds_alternative<acao::AnotarEnderecoPublico>(a)) v.anotou = true;
    }
    return v;
}

// The transport given here is separate from the one in nosso(), which stays tcp. The default of
// udp brings the 45 s renewal and the UDP wording of the timeout message.
MaquinaRegistro::Config config(TransporteSip t = TransporteSip::udp, std::uint32_t expira = 3600) {
    return {nosso(), "127.0.0.1:5060", t, expira, {}};
}

// Zero of the time line; the tests pass offsets from it as the current instant.
const Instante t0{};

TEST(MaquinaRegistro, DuzentosPublicaRegistradoERenova) {
    MaquinaRegistro m(config());
    auto inicio = ver(m.iniciar_tentativa(t0));
    EXPECT_TRUE(inicio.publicados.empty()) << "o canal já começa em conectando";
    EXPECT_EQ(inicio.registrar, 3600u);
    // The answer grants 300 against the 3600 asked for, and UDP renews after 45 s, not after the
    // 240 s that TCP would use.
    auto v = ver(m.ao_responder(resposta(200, {{"Contact", "<sip:7001@10.0.0.5:40000;transport=tcp>;expires=300"}}), t0));
    EXPECT_TRUE(v.anotou);
    ASSERT_EQ(v.publicados.size(), 1u);
    EXPECT_EQ(v.publicados[0], EstadoRegistro::registrado(300));
    ASSERT_EQ(v.logs.size(), 1u);
    EXPECT_EQ(v.logs[0], "[sip] registrado por 300s (pedimos 3600s), renova em 45s");
    ASSERT_TRUE(v.aguardar);
    EXPECT_EQ(v.aguardar->segundos, 45u);
    EXPECT_TRUE(v.aguardar->renovacao);
    // A renewal that comes due reuses the existing object, publishes nothing, and asks for the
    // configured 3600 again rather than the 300 granted.
    auto proxima = ver(m.ao_fim_da_espera(t0 + 45s));
    EXPECT_FALSE(proxima.novo_objeto);
    EXPECT_TRUE(proxima.publicados.empty());
    EXPECT_EQ(proxima.registrar, 3600u);
}

TEST(MaquinaRegistro, PrazosSeguidosRecuamEPublicamConectandoDepoisFalha) {
    MaquinaRegistro m(config());
    Instante agora = t0;
    (void)m.iniciar_tentativa(agora);
    // The wait grows with each consecutive failure and stays at 300 from the sixth on; the
    // repeated last value checks that the series holds at its end.
    const std::uint32_t esperas[] = {5, 15, 30, 60, 120, 300, 300};
    for (std::size_t i = 0; i < std::size(esperas); ++i) {
        SCOPED_TRACE(i);
        auto v = ver(m.ao_vencer_prazo(agora));
        ASSERT_EQ(v.publicados.size(), 1u);
        // With no valid registration, a first timeout still shows as connecting; from the second
        // on it is published as a failure.
        if (i == 0) {
            EXPECT_EQ(v.publicados[0], EstadoRegistro::conectando());
        } else {
            EXPECT_EQ(v.publicados[0].tipo, EstadoRegistro::Tipo::falha);
            // False marks a failure by silence. A refusal sent by the central carries true, as in
            // the next test.
            EXPECT_FALSE(v.publicados[0].respondeu);
            EXPECT_EQ(v.publicados[0].motivo,
                      "A central em 127.0.0.1:5060 não respondeu ao registro por UDP em 12s. Verifique o endereço, a "
                      "porta e se o firewall libera SIP. Se a central só aceita TCP, o pacote UDP é descartado sem "
                      "resposta: troque o transporte em Brivo Tui → Configuração.");
        }
        // The log names the coming attempt: at i = 0 the first one has just failed, so the line
        // says 5s and attempt 2.
        EXPECT_EQ(v.logs.back(), fmt::format("[sip] aguardando {}s antes da tentativa {}", esperas[i], i + 2));
        ASSERT_TRUE(v.aguardar);
        EXPECT_EQ(v.aguardar->segundos, esperas[i]);
        EXPECT_FALSE(v.aguardar->renovacao);
        agora += std::chrono::seconds(esperas[i]);
        auto proxima = ver(m.ao_fim_da_espera(agora));
        EXPECT_TRUE(proxima.novo_objeto) << "registro caído recomeça com Call-ID novo";
        EXPECT_EQ(proxima.publicados, std::vector{EstadoRegistro::conectando()});
    }
}

TEST(MaquinaRegistro, RecusaTransitoriaMantemORegistroValidoEOutraNao) {
    struct Caso {
        std::uint16_t status;
        EstadoRegistro esperado;
        bool novo_objeto;
    };
    // A 503 or 408 leaves the remaining validity in force, so the state stays registered and the
    // retry keeps the same object. A 403 or 202 ends it at once, even as the first failure and
    // with time left, and the retry needs a new object.
    const Caso casos[] = {
        {503, EstadoRegistro::registrado(40), false},
        {408, EstadoRegistro::registrado(40), false},
        {403, EstadoRegistro::falha("Usuário ou senha recusados pela central.", true), true},
        {202, EstadoRegistro::falha("A central respondeu 202 Accepted.", true), true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.status);
        // TCP with 300 s makes the renewal due at 240 s, the instant passed to ao_fim_da_espera
        // below.
        MaquinaRegistro m(config(TransporteSip::tcp, 300));
        (void)m.iniciar_tentativa(t0);
        (void)m.ao_responder(resposta(200, {{"Expires", "300"}}), t0);
        (void)m.ao_fim_da_espera(t0 + 240s);
        auto agora = t0 + 260s;  // 40 s de validade restantes
        auto v = ver(m.ao_responder(resposta(c.status, {}), agora));
        ASSERT_EQ(v.publicados.size(), 1u);
        EXPECT_EQ(v.publicados[0], c.esperado);
        if (c.esperado.tipo == EstadoRegistro::Tipo::registrado)
            EXPECT_NE(v.logs[0].find("[sip] renovação não concluída: "), std::string::npos);
        else
            EXPECT_EQ(v.logs[0], "[sip] a central recusou o REGISTER: " + c.esperado.motivo);
        // Both outcomes count as a first failure, hence 5 s. At t0 + 265 s the registration still
        // has 35 s left, so the transient rows keep their object.
        EXPECT_EQ(v.aguardar->segundos, 5u);
        EXPECT_EQ(ver(m.ao_fim_da_espera(agora + 5s)).novo_objeto, c.novo_objeto);
    }
}

TEST(MaquinaRegistro, IntervaloCurtoRepeteUmaVezComOMinimo) {
    MaquinaRegistro m(config(TransporteSip::tcp, 60));
    (void)m.iniciar_tentativa(t0);
    // A 423 with Min-Expires is handled inside the same attempt: 600 is requested at once and
    // nothing is published.
    auto v = ver(m.ao_responder(resposta(423, {{"Min-Expires", "600"}}), t0));
    EXPECT_EQ(v.registrar, 600u);
    EXPECT_TRUE(v.publicados.empty());
    auto de_novo = ver(m.ao_responder(resposta(423, {{"Min-Expires", "900"}}), t0));
    // A second 423 in the same attempt is not retried, which prevents an endless exchange with a
    // central that keeps raising its minimum. The 900 it brings is not taken up either, since the
    // next attempt asks for 600.
    EXPECT_FALSE(de_novo.registrar);
    EXPECT_EQ(de_novo.publicados, std::vector{EstadoRegistro::falha("A central respondeu 423 Interval Too Brief.", true)});
    // O mínimo aprendido vale para as tentativas seguintes.
    EXPECT_EQ(ver(m.ao_fim_da_espera(t0 + 5s)).registrar, 600u);
    auto sem_minimo = MaquinaRegistro(config(TransporteSip::tcp, 60));
    (void)sem_minimo.iniciar_tentativa(t0);
    // Without Min-Expires there is no value to raise the request to, so even the first 423 brings
    // no new REGISTER.
    EXPECT_FALSE(ver(sem_minimo.ao_responder(resposta(423, {}), t0)).registrar);
}

TEST(MaquinaRegistro, ErroSemRespostaClassificadoEUmSucessoZeraORecuo) {
    MaquinaRegistro m(config(TransporteSip::tcp));
    (void)m.iniciar_tentativa(t0);
    auto v = ver(m.ao_falhar("Transport layer error: conexão fechada: EOF", t0));
    EXPECT_EQ(v.logs[0], "[sip] falha ao registrar: Falha na conexão: Transport layer error: conexão fechada: EOF");
    EXPECT_EQ(v.publicados, std::vector{EstadoRegistro::conectando()});
    (void)m.ao_fim_da_espera(t0 + 5s);
    (void)m.ao_vencer_prazo(t0 + 17s);
    // The error at t0 and the deadline at t0 + 17 s (5 s of wait plus the 12 s limit) share one
    // counter. The next wait is therefore 15 s and ends at t0 + 32 s.
    EXPECT_EQ(m.falhas(), 2u);
    (void)m.ao_fim_da_espera(t0 + 32s);
    (void)m.ao_responder(resposta(200, {}), t0 + 33s);
    EXPECT_EQ(m.falhas(), 0u);
    // The bare 200 at t0 + 33 s grants the 3600 asked for, so validity ends at t0 + 3633 s and
    // 3533 s remain at t0 + 100 s. The timeout keeps that registration instead of publishing
    // connecting.
    EXPECT_EQ(ver(m.ao_vencer_prazo(t0 + 100s)).publicados, std::vector{EstadoRegistro::registrado(3533)});
}

}  // namespace
}  // namespace brivo::sip
