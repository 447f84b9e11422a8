#include "midia/midia_chamada.hpp"

#include "apoio/plataforma_audio_falsa.hpp"
#include "diagnostico/anel_log.hpp"
#include "diagnostico/partida_log.hpp"
#include "midia/g711.hpp"
#include "midia/rtp_pacote.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <chrono>
#include <future>
#include <limits>
#include <thread>
#include <vector>

using namespace brivo;
using namespace brivo::midia;
using namespace std::chrono_literals;
using testes::PlataformaAudioFalsa;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr ConfiguracaoFluxo mono_8k{8000, 1, FormatoAmostra::F32};

std::string sdp_do_par(const std::string& ip, std::uint16_t porta, const std::string& extra = "") {
    return fmt::format("v=0\r\no=- 7 7 IN IP4 {0}\r\ns=-\r\nc=IN IP4 {0}\r\nt=0 0\r\n"
                       "m=audio {1} RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n{2}",
                       ip, porta, extra);
}

// Um par RTP de verdade em loopback, lido sem o runtime: recvfrom bloqueante, com um prazo que
// só protege de um teste preso.
struct ParRtp {
    explicit ParRtp(asio::io_context& ctx, const char* ip = "127.0.0.1")
        : socket(ctx, asio::ip::udp::endpoint(asio::ip::make_address(ip), 0)) {
        timeval t{10, 0};
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    std::uint16_t porta() const { return socket.local_endpoint().port(); }

    /// Os `n` pacotes seguintes (menos, se algum não chegar em 10 s).
    std::vector<Bytes> receber(std::size_t n) { return ler(n, 0); }
    /// O que já chegou, sem esperar.
    std::vector<Bytes> ja_chegados() { return ler(std::numeric_limits<std::size_t>::max(), MSG_DONTWAIT); }

    std::vector<Bytes> ler(std::size_t n, int flags) {
        std::vector<Bytes> r;
        while (r.size() < n) {
            Bytes b(2048);
            sockaddr_in origem{};
            socklen_t tamanho = sizeof origem;
            const auto lidos = ::recvfrom(socket.native_handle(), b.data(), b.size(), flags,
                                          reinterpret_cast<sockaddr*>(&origem), &tamanho);
            if (lidos < 0) break;
            ultima_origem = asio::ip::udp::endpoint(
                asio::ip::address_v4(ntohl(origem.sin_addr.s_addr)), ntohs(origem.sin_port));
            b.resize(static_cast<std::size_t>(lidos));
            r.push_back(std::move(b));
        }
        return r;
    }
    void mandar(const asio::ip::udp::endpoint& para, std::uint16_t seq, std::uint8_t byte) {
        EstadoEnvioRtp e{.ssrc = 99, .timestamp = 0, .sequencia = seq, .tipo_carga = 0};
        socket.send_to(asio::buffer(montar_pacote_rtp(e, Bytes(160, byte), 160, false)), para);
    }
    asio::ip::udp::socket socket;
    asio::ip::udp::endpoint ultima_origem;
};

class Chamada : public ::testing::Test {
protected:
    Chamada() : guarda_(ctx.get_executor()) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ctx.run(); });
        socket = std::make_shared<asio::ip::udp::socket>(
            ctx, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    }
    ~Chamada() override {
        midia.reset();
        // A thread da chamada termina sozinha; nenhuma segue rodando depois do teste.
        EXPECT_TRUE(aguardar_lacos_de_chamada(10s));
        guarda_.reset();
        ctx.stop();
        for (auto& t : threads_) t.join();
    }

    nucleo::Resultado<std::shared_ptr<MidiaChamada>> iniciar(const std::string& sdp_remoto) {
        std::promise<nucleo::Resultado<std::shared_ptr<MidiaChamada>>> promessa;
        auto f = promessa.get_future();
        auto tarefa = [&, s = std::move(socket)]() mutable -> asio::awaitable<void> {
            promessa.set_value(co_await iniciar_midia(
                plataforma, "v=0\r\no=brivotui 41 41 IN IP4 127.0.0.1\r\n", std::move(s), "1001",
                Dispositivos{}, sdp_remoto));
        };
        asio::co_spawn(ctx, std::move(tarefa), asio::detached);
        return f.get();
    }
    void iniciar_com_par(const std::string& extra = "") {
        auto r = iniciar(sdp_do_par("127.0.0.1", par.porta(), extra));
        ASSERT_TRUE(r.ok()) << r.erro();
        midia = *r;
    }
    // O que o microfone falso entrega, quadro a quadro; espera no laço da chamada até ela o atender.
    void capturar(float valor) {
        std::vector<float> amostras(160, valor);
        ASSERT_TRUE(plataforma->capturar(std::span<const float>(amostras)));
    }
    /// A mídia atende o laço de áudio a cada quadro e o envio conta o que pegou: as esperas acordam
    /// com o laço, sem relógio. `limite` só protege de um teste preso.
    bool ate(const std::function<bool()>& condicao) { return plataforma->esperar(condicao); }
    /// Captura um quadro e espera o envio pegá-lo (e mandá-lo, se for o caso).
    bool capturar_e_enviar(float valor) {
        const auto antes = midia->estatisticas().capturados;
        capturar(valor);
        return ate([&] { return midia->estatisticas().capturados > antes; });
    }
    /// Captura quadro a quadro, cada um já pego pelo envio, até `condicao` valer (no máximo 20).
    bool capturar_ate(const std::function<bool()>& condicao) {
        for (int i = 0; i < 20; ++i) {
            if (!capturar_e_enviar(0.2f)) return false;
            if (condicao()) return true;
        }
        return false;
    }
    /// Tudo o que a mídia abriu foi solto e a thread da chamada terminou.
    bool tudo_solto() {
        return ate([&] { return plataforma->vivos() == 0 && plataforma->lacos_vivos() == 0; }) &&
               aguardar_lacos_de_chamada(10s);
    }

    asio::io_context ctx;
    std::shared_ptr<PlataformaAudioFalsa> plataforma = PlataformaAudioFalsa::com_padroes(mono_8k, mono_8k);
    std::shared_ptr<asio::ip::udp::socket> socket;
    ParRtp par{ctx};
    std::shared_ptr<MidiaChamada> midia;

private:
    asio::executor_work_guard<asio::io_context::executor_type> guarda_;
    std::vector<std::thread> threads_;
};

}  // namespace

TEST_F(Chamada, FalhasDoInicioSoltamTudo) {
    struct Caso {
        const char* nome;
        std::string sdp;
        std::function<void(PlataformaAudioFalsa&)> preparar;
        std::string erro;
    };
    const Caso casos[] = {
        {"porta zero", sdp_do_par("127.0.0.1", 0), {}, "A central recusou o áudio (porta zero)."},
        {"IPv6 sem colchetes", sdp_do_par("2001:db8::1", 4000), {},
         "A central informou um endereço de áudio inválido: 2001:db8::1:4000"},
        {"nome em vez de IP", sdp_do_par("pbx.exemplo", 4000), {},
         "A central informou um endereço de áudio inválido: pbx.exemplo:4000"},
        {"multicast", sdp_do_par("239.1.2.3", 4000), {},
         "A central informou um endereço de áudio inválido: 239.1.2.3:4000"},
        {"broadcast", sdp_do_par("255.255.255.255", 4000), {},
         "A central informou um endereço de áudio inválido: 255.255.255.255:4000"},
        {"sem microfone", sdp_do_par("127.0.0.1", 4000),
         [](PlataformaAudioFalsa& p) { p.lista[0].clear(), p.padrao[0].reset(); },
         "Nenhum microfone disponível."},
        {"sem saída: o microfone é solto antes", sdp_do_par("127.0.0.1", 4000),
         [](PlataformaAudioFalsa& p) { p.lista[1].clear(), p.padrao[1].reset(); },
         "Nenhuma saída de áudio disponível."},
    };
    for (const auto& c : casos) {
        plataforma = PlataformaAudioFalsa::com_padroes(mono_8k, mono_8k);
        if (c.preparar) c.preparar(*plataforma);
        socket = std::make_shared<asio::ip::udp::socket>(
            ctx, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        std::weak_ptr<asio::ip::udp::socket> fraco = socket;
        auto r = iniciar(c.sdp);
        ASSERT_FALSE(r.ok()) << c.nome;
        EXPECT_EQ(r.erro(), c.erro) << c.nome;
        EXPECT_EQ(plataforma->vivos(), 0u) << c.nome;
        EXPECT_EQ(plataforma->lacos_vivos(), 0u) << c.nome;
        EXPECT_TRUE(fraco.expired()) << c.nome;
    }
}

TEST_F(Chamada, AudioVaiComMarcadorSilencioNoMudoEDigitoComoEventos) {
    iniciar_com_par();
    EXPECT_EQ(midia->estado_chamada.atual(), EstadoChamada(fase_chamada::EmChamada{"1001", 0}));
    EXPECT_TRUE(midia->evento_presente);
    EXPECT_EQ(midia->evento_pt, 101);

    // O mudo vale a partir do quadro seguinte ao que já saiu: cada passo espera o seu pacote.
    capturar(0.5f);
    capturar(0.5f);
    auto pacotes = par.receber(2);
    midia->mudo->store(true);
    capturar(0.5f);
    for (auto& b : par.receber(1)) pacotes.push_back(std::move(b));
    ASSERT_EQ(pacotes.size(), 3u);
    // O dígito é tirado da fila junto com o próximo quadro: sai mesmo no mudo, e o áudio
    // que o segue é silêncio.
    midia->dtmf.enviar('5');
    capturar(0.5f);
    for (auto& b : par.receber(13)) pacotes.push_back(std::move(b));
    midia->mudo->store(false);
    capturar(0.5f);
    for (auto& b : par.receber(2)) pacotes.push_back(std::move(b));
    ASSERT_EQ(pacotes.size(), 18u);
    std::vector<PacoteRtp> p;
    for (const auto& b : pacotes) p.push_back(*interpretar_pacote_rtp(b));
    const Bytes voz(160, codificar_ulaw(static_cast<std::int16_t>(0.5f * 32767.0f)));
    auto carga = [&](std::size_t i) { return Bytes(p[i].carga.begin(), p[i].carga.end()); };
    EXPECT_TRUE(p[0].marcador);
    EXPECT_EQ(carga(0), voz);
    EXPECT_FALSE(p[1].marcador);
    EXPECT_EQ(carga(2), Bytes(160, 0xFF));
    for (std::size_t i = 3; i < 16; ++i) {
        EXPECT_EQ(p[i].tipo_carga, 101) << i;
        EXPECT_EQ(p[i].marcador, i == 3) << i;
        EXPECT_EQ(p[i].timestamp, p[16].timestamp) << i;
    }
    EXPECT_EQ(p[16].tipo_carga, 0);
    EXPECT_TRUE(p[16].marcador);
    EXPECT_EQ(carga(16), Bytes(160, 0xFF));
    EXPECT_FALSE(p[17].marcador);
    EXPECT_EQ(carga(17), voz);
    for (std::size_t i = 1; i < p.size(); ++i) {
        EXPECT_EQ(p[i].sequencia, static_cast<std::uint16_t>(p[0].sequencia + i));
        EXPECT_EQ(p[i].ssrc, p[0].ssrc);
    }
}

TEST_F(Chamada, SoOIpDoParTocaNoAltoFalante) {
    iniciar_com_par();
    // A porta da sessão: o par aprende pelo primeiro pacote que recebe dela.
    capturar(0.1f);
    ASSERT_EQ(par.receber(1).size(), 1u);
    const auto sessao = par.ultima_origem;

    // Um intruso em outro IP de loopback manda áudio alto; nada dele toca.
    ParRtp intruso(ctx, "127.0.0.2");
    for (std::uint16_t s = 0; s < 10; ++s) intruso.mandar(sessao, s, 0x80);
    ASSERT_TRUE(ate([&] { return midia->estatisticas().de_outra_origem == 10; }));
    EXPECT_EQ(midia->estatisticas().recebidos, 0u);

    // O par, de outra porta do mesmo IP (um NAT no caminho), toca.
    ParRtp outra_porta(ctx);
    const std::int16_t esperado = decodificar_ulaw(0x90);
    for (std::uint16_t s = 0; s < 5; ++s) outra_porta.mandar(sessao, s, 0x90);
    ASSERT_TRUE(ate([&] { return midia->estatisticas().tocados >= 3; }));
    // O alto-falante do laço toca o que o par mandou (a reprodução servida é em 16 bits).
    auto* alto = plataforma->fluxo(Direcao::reproducao);
    std::vector<float> tocado;
    const auto tem = [&](std::int16_t amostra) {
        return std::any_of(tocado.begin(), tocado.end(), [&](float v) { return std::abs(v * 32767 - amostra) <= 1; });
    };
    EXPECT_TRUE(ate([&] {
        for (float v : alto->tocado()) tocado.push_back(v);
        return tem(esperado);
    }));
    EXPECT_FALSE(tem(decodificar_ulaw(0x80)));
}

// O alto-falante mais rápido que o tique pede um quadro a mais: ele sai do buffer de jitter, na
// ordem e sem silêncio no meio, e conta nas estatísticas.
TEST_F(Chamada, QuadroAMaisDoAltoFalanteSaiDoBufferDeJitter) {
    iniciar_com_par();
    capturar(0.1f);
    ASSERT_EQ(par.receber(1).size(), 1u);
    const auto sessao = par.ultima_origem;

    const Bytes bytes = {0x90, 0x92, 0x94, 0x96, 0x98, 0x9A, 0x9C, 0x9E};
    for (std::uint16_t s = 0; s < bytes.size(); ++s) par.mandar(sessao, s, bytes[s]);
    ASSERT_TRUE(ate([&] { return midia->estatisticas().tocados >= 3; }));
    plataforma->recargas = 1;
    ASSERT_TRUE(ate([&] { return midia->estatisticas().tocados >= bytes.size(); }));
    const auto e = midia->estatisticas();
    EXPECT_EQ(e.recargas_saida, 1u);
    EXPECT_EQ(e.perdidos, 0u);
    EXPECT_EQ(e.descartados, 0u);

    // Do primeiro quadro ao último: cada um na sua vez, sem silêncio entre eles (meio quadro já
    // é o quadro a mais sem áudio).
    auto* alto = plataforma->fluxo(Direcao::reproducao);
    const std::size_t meio_quadro = std::size_t{alto->configuracao().taxa} * 10 / 1000 * alto->configuracao().canais;
    std::vector<float> tocado;
    const auto perto = [](float v, std::uint8_t b) { return std::abs(v * 32767 - decodificar_ulaw(b)) <= 1; };
    ASSERT_TRUE(ate([&] {
        for (float v : alto->tocado()) tocado.push_back(v);
        return std::any_of(tocado.begin(), tocado.end(), [&](float v) { return perto(v, bytes.back()); });
    }));
    const auto primeiro = std::find_if(tocado.begin(), tocado.end(), [&](float v) { return perto(v, bytes[0]); });
    ASSERT_NE(primeiro, tocado.end());
    std::size_t proximo = 1;
    std::size_t silencio = 0;
    for (auto it = primeiro; it != tocado.end() && proximo < bytes.size(); ++it) {
        silencio = std::abs(*it) < 1e-3f ? silencio + 1 : 0;
        ASSERT_LT(silencio, meio_quadro) << "silêncio antes do " << proximo + 1 << "º quadro";
        if (perto(*it, bytes[proximo])) ++proximo;
    }
    EXPECT_EQ(proximo, bytes.size());
}

// A mídia roda no laço da própria chamada: com todas as threads do runtime presas (um chaveiro
// lento, uma tarefa que bloqueia), o microfone segue saindo e o que o par manda segue tocando.
TEST_F(Chamada, RuntimeOcupadoNaoCalaAChamada) {
    iniciar_com_par();
    capturar(0.1f);
    ASSERT_EQ(par.receber(1).size(), 1u);
    const auto sessao = par.ultima_origem;

    std::promise<void> soltar;
    std::shared_future<void> solta = soltar.get_future().share();
    std::atomic<int> presas{0};
    for (int i = 0; i < 2; ++i) {
        asio::post(ctx, [&, solta] {
            ++presas;
            solta.wait();
        });
    }
    ASSERT_TRUE(ate([&] { return presas == 2; }));

    const auto tocados_antes = midia->estatisticas().tocados;
    for (std::uint16_t s = 0; s < 8; ++s) {
        capturar(0.1f);
        par.mandar(sessao, s, 0x90);
    }
    EXPECT_EQ(par.receber(8).size(), 8u);
    EXPECT_TRUE(ate([&] { return midia->estatisticas().tocados >= tocados_antes + 3; }));
    soltar.set_value();
}

TEST_F(Chamada, ParInativoNaoRecebeNadaNemDigitos) {
    iniciar_com_par("a=inactive\r\n");
    midia->dtmf.enviar('1');
    midia->dtmf.enviar('2');
    for (int i = 0; i < 10; ++i) capturar(0.5f);
    ASSERT_TRUE(ate([&] { return midia->estatisticas().capturados == 10; }));
    EXPECT_TRUE(par.ja_chegados().empty());
    EXPECT_EQ(midia->estatisticas().enviados, 0u);
    // Os dígitos ficam na fila: ela segue aberta.
    EXPECT_FALSE(midia->dtmf.fechado());
}

TEST_F(Chamada, ErroPassageiroDeEnvioPerdeSoOPacote) {
    iniciar_com_par();
    capturar(0.2f);
    ASSERT_EQ(par.receber(1).size(), 1u);
    // O broadcast do loopback sem SO_BROADCAST: o envio falha com EACCES, como uma rota que
    // some (para a mídia é um IPv4 qualquer, sem a máscara da rede). A troca de destino vale a
    // partir do quadro que o strand pegar depois dela: captura até os erros virem.
    ASSERT_TRUE(midia->atualizar_par(sdp_do_par("127.255.255.255", par.porta())).ok());
    ASSERT_TRUE(capturar_ate([&] { return midia->estatisticas().envios_perdidos >= 2; }));
    // O envio seguiu vivo: com a rota de volta, os pacotes voltam a chegar.
    (void)par.ja_chegados();
    ASSERT_TRUE(midia->atualizar_par(sdp_do_par("127.0.0.1", par.porta())).ok());
    EXPECT_TRUE(capturar_ate([&] { return !par.ja_chegados().empty(); }));

    const auto ruim = midia->atualizar_par(sdp_do_par("2001:db8::1", 4000));
    ASSERT_FALSE(ruim.ok());
    EXPECT_EQ(ruim.erro(), "A central informou um endereço de áudio inválido: 2001:db8::1:4000");
}

// c=0.0.0.0 desde o começo (a espera da RFC 2543): nada sai, nem para a nossa própria máquina,
// que é para onde o 0.0.0.0 iria; um re-INVITE com endereço solta o áudio.
TEST_F(Chamada, EsperaAntigaNaoMandaNadaAteUmEndereco) {
    auto r = iniciar(sdp_do_par("0.0.0.0", par.porta()));
    ASSERT_TRUE(r.ok()) << r.erro();
    midia = *r;
    for (int i = 0; i < 5; ++i) capturar(0.2f);
    ASSERT_TRUE(ate([&] { return midia->estatisticas().capturados == 5; }));
    EXPECT_TRUE(par.ja_chegados().empty());
    EXPECT_EQ(midia->estatisticas().enviados, 0u);

    ASSERT_TRUE(midia->atualizar_par(sdp_do_par("127.0.0.1", par.porta())).ok());
    ASSERT_TRUE(capturar_ate([&] { return !par.ja_chegados().empty(); }));
}

TEST_F(Chamada, DestruirCancelaTudoESoltaSocketEDispositivos) {
    socket = std::make_shared<asio::ip::udp::socket>(
        ctx, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::weak_ptr<asio::ip::udp::socket> fraco = socket;
    iniciar_com_par();
    EXPECT_EQ(plataforma->vivos(), 2u);
    auto estado = midia->estado_chamada;
    auto token = midia->cancelamento;
    // O fim publicado pelo relógio, esperado no runtime.
    std::promise<void> encerrada;
    auto esperar_fim = [&]() -> asio::awaitable<void> {
        while (!std::holds_alternative<fase_chamada::Encerrada>(estado.atual()))
            if (!co_await estado.mudou()) break;
        encerrada.set_value();
    };
    asio::co_spawn(ctx, esperar_fim, asio::detached);
    // Soltar o último handle não espera a thread da chamada: ela para e solta tudo sozinha.
    midia.reset();
    EXPECT_TRUE(token.cancelado());
    EXPECT_TRUE(fraco.expired());
    EXPECT_TRUE(tudo_solto());
    ASSERT_EQ(encerrada.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(estado.atual(), EstadoChamada(fase_chamada::Encerrada{"Chamada encerrada", 0}));
}

TEST_F(Chamada, VersaoDoSdpComecaNoOriginESatura) {
    iniciar_com_par();
    EXPECT_EQ(midia->versao_sdp->load(), 41u);
    EXPECT_EQ(midia->proxima_versao_sdp(), 42u);
    midia->versao_sdp->store(std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(midia->proxima_versao_sdp(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(midia->proxima_versao_sdp(), std::numeric_limits<std::uint64_t>::max());
}

// Desligar cancela o token com o handle ainda guardado: microfone e alto-falante param, e um
// dígito pedido depois encontra a fila fechada ("A chamada já foi encerrada.").
TEST_F(Chamada, CancelarComOHandleVivoParaOsDispositivosEFechaOsDigitos) {
    iniciar_com_par();
    midia->cancelamento.cancelar();
    // O envio fecha a fila dos dígitos antes de a última corrotina soltar os dispositivos.
    EXPECT_TRUE(tudo_solto());
    EXPECT_TRUE(midia->dtmf.fechado());
    EXPECT_FALSE(midia->dtmf.enviar('1'));
}

namespace {

std::vector<std::string> linhas_info_desde(std::uint64_t desde) {
    std::vector<std::string> r;
    for (const auto& l : diagnostico::iniciar_buffer_log().linhas_desde(desde))
        if (l.nivel == "info") r.push_back(l.mensagem.substr(0, l.mensagem.find(" \u00B7 log.")));
    return r;
}

}  // namespace

// As duas linhas da mídia: o codec quando muda, e a qualidade no fim só quando houve perda ou
// atraso (duplicados sozinhos não escrevem nada).
TEST_F(Chamada, LinhasDeCodecEDeQualidade) {
    diagnostico::OpcoesLog o;
    o.ler_ambiente = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    o.console = nullptr;
    diagnostico::iniciar_log(o);
    struct Caso {
        const char* nome;
        std::vector<std::uint16_t> sequencias;
        std::vector<std::string> linhas;
    };
    const Caso casos[] = {
        {"uma perda", {0, 1, 3, 4, 5},
         {"[chamada] codec recebido: PCMU", "[chamada] qualidade: 1 perdidos, 0 atrasados, 0 duplicados"}},
        {"só duplicados", {0, 1, 1, 2, 3}, {"[chamada] codec recebido: PCMU"}},
    };
    for (const auto& c : casos) {
        socket = std::make_shared<asio::ip::udp::socket>(
            ctx, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        const auto desde = diagnostico::iniciar_buffer_log().proximo_id() - 1;
        iniciar_com_par();
        capturar(0.1f);
        ASSERT_EQ(par.receber(1).size(), 1u);
        for (auto s : c.sequencias) par.mandar(par.ultima_origem, s, 0x90);
        ASSERT_TRUE(ate([&] { return midia->estatisticas().tocados >= 4; })) << c.nome;
        // A linha de qualidade sai na recepção, antes de a thread da chamada soltar tudo.
        midia.reset();
        ASSERT_TRUE(tudo_solto()) << c.nome;
        EXPECT_EQ(linhas_info_desde(desde), c.linhas) << c.nome;
    }
}
