/*
 * Checks the audio code in both directions against a fake platform: listing and choosing devices,
 * rate conversion, capture into frames of 160 samples at 8000 Hz, playback from a queue, and the
 * microphone meter and test tone. The tests set up the device lists and the errors to inject, then
 * act as the sound device by pushing samples into the fake stream or pulling them out. Captured
 * samples come out at a frame receiver, while frames given to an emitter are converted and played
 * by the stream. The counts of live streams and loops show whether a failure or a stop released
 * what had been opened.
 */
#include "midia/captura_audio.hpp"
#include "midia/conversor_taxa.hpp"
#include "midia/dispositivos_audio.hpp"
#include "midia/saida_audio.hpp"
#include "midia/teste_audio.hpp"

#include "apoio/plataforma_audio_falsa.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <numeric>

namespace brivo::midia {
namespace {

using testes::DispositivoFalso;
using testes::PlataformaAudioFalsa;
using namespace std::chrono_literals;

// Indexes into the fake platform's per-direction arrays: C for capture, R for playback.
constexpr int C = 0, R = 1;

Dispositivo disp(std::string id, std::optional<std::string> nome) { return {std::move(id), std::move(nome)}; }

// Keeps order and duplicates, which the tests need because two devices may share a name.
std::vector<std::string> nomes(const std::vector<DispositivoAudio>& lista, bool so_padrao = false) {
    std::vector<std::string> r;
    for (const auto& d : lista)
        if (!so_padrao || d.padrao) r.push_back(d.nome);
    return r;
}

TEST(DispositivosAudio, ListaMarcaOPadraoPeloNomeExato) {
    PlataformaAudioFalsa p;
    p.lista[C] = {{disp("a", "USB")}, {disp("b", std::nullopt)}, {disp("c", "Headset")}, {disp("d", "USB")}};
    // The mark goes by name and not by id: "a" is the default, but "d" is also called "USB" and is
    // marked too.
    p.padrao[C] = disp("a", "USB");
    auto lista = listar_dispositivos(p, Direcao::captura);
    // O sem nome sai; os dois com o nome do padrão são marcados.
    EXPECT_EQ(nomes(lista), (std::vector<std::string>{"USB", "Headset", "USB"}));
    EXPECT_EQ(nomes(lista, true), (std::vector<std::string>{"USB", "USB"}));

    // O padrão sumiu (ou trocou de nome) entre as duas perguntas: ninguém marcado.
    p.padrao[C] = disp("x", "Fone removido");
    EXPECT_TRUE(nomes(listar_dispositivos(p, Direcao::captura), true).empty());
    p.padrao[C] = std::nullopt;
    // Without a default the list is still returned, with its three named devices.
    EXPECT_EQ(listar_dispositivos(p, Direcao::captura).size(), 3u);

    // Lista recusada ou sem microfone: vazio, e a outra direção segue.
    p.lista_recusada[C] = true;
    p.lista[R] = {{disp("s", "Alto-falantes")}};
    EXPECT_TRUE(listar_dispositivos(p, Direcao::captura).empty());
    EXPECT_EQ(nomes(listar_dispositivos(p, Direcao::reproducao)), std::vector<std::string>{"Alto-falantes"});
}

TEST(DispositivosAudio, EscolhaPorNomeExatoComVoltaAoPadrao) {
    PlataformaAudioFalsa p;
    p.lista[C] = {{disp("a", "Interno")}, {disp("b", "USB Mic")}, {disp("c", "  ")}};
    p.padrao[C] = disp("a", "Interno");
    struct Caso {
        std::optional<std::string> nome;
        std::optional<std::string> esperado;
    } casos[] = {
        {"USB Mic", "b"},
        {std::nullopt, "a"},
        {"USB Mic ", "a"},  // espaço a mais não casa
        {"usb mic", "a"},   // maiúsculas importam
        {"  ", "a"},        // em branco é o padrão, mesmo existindo um com esse nome
        {"", "a"},
        {"Nenhum", "a"},
    };
    for (const auto& c : casos) {
        auto d = buscar_dispositivo(p, c.nome, Direcao::captura);
        ASSERT_TRUE(d.has_value()) << c.nome.value_or("(nenhum)");
        EXPECT_EQ(d->id, c.esperado) << c.nome.value_or("(nenhum)");
    }
    p.lista_recusada[C] = true;
    // With the list refused, the name cannot be looked up even though "USB Mic" exists, so the
    // default is used. Once the default is missing as well, there is nothing to return.
    EXPECT_EQ(buscar_dispositivo(p, "USB Mic", Direcao::captura)->id, "a");
    p.padrao[C] = std::nullopt;
    EXPECT_FALSE(buscar_dispositivo(p, "Nenhum", Direcao::captura).has_value());
}

TEST(ConversorTaxa, BlocosFixos) {
    // A block covers ms milliseconds: 48000 Hz for 20 ms is 960 samples in, and 8000 Hz gives 160
    // out. At 11025 Hz, 20 ms would be 220.5 samples, so the block doubles to 40 ms: 441 in and
    // 320 out.
    struct Caso {
        std::uint32_t entrada, saida;
        std::size_t bloco, produz;
        std::uint32_t ms = 20;
    } casos[] = {
        {48000, 8000, 960, 160}, {44100, 8000, 882, 160}, {16000, 8000, 320, 160},
        {8000, 48000, 160, 960}, {8000, 44100, 160, 882}, {11025, 8000, 441, 320},
        {8000, 48000, 80, 480, 10}, {8000, 44100, 80, 441, 10},
    };
    for (const auto& c : casos) {
        auto conversor = preparar_conversao_taxa(c.entrada, c.saida, c.ms);
        ASSERT_TRUE(conversor.ok()) << c.entrada;
        ASSERT_TRUE(conversor->has_value());
        EXPECT_EQ((*conversor)->bloco(), c.bloco) << c.entrada << "->" << c.saida;
        EXPECT_EQ((*conversor)->saida(), c.produz) << c.entrada << "->" << c.saida;
        // Sempre o bloco exato; o atraso do filtro sai como zeros só no começo, e as rajadas do
        // reamostrador nunca abrem buraco no meio do som.
        std::vector<float> entrada(c.bloco, 0.25f), saida(c.produz, 9.0f);
        std::size_t buracos = 0, antes_da_metade = 0;
        bool subiu = false;
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE((*conversor)->reamostrar(entrada, saida));
            for (float v : saida) {
                // subiu stays true once the output passes half of the 0.25 input, so
                // antes_da_metade counts just the samples before the rise. Divided by the output
                // rate, that count is the delay in milliseconds.
                subiu = subiu || v > 0.125f;
                antes_da_metade += !subiu;
            }
            // The first six blocks are left out so that the filter can settle. After that, each
            // sample further than 0.02 from the input level counts as a gap, which includes any
            // that still hold the 9.0 the buffer started with.
            if (i >= 6)
                for (float v : saida) buracos += std::abs(v - 0.25f) > 0.02f;
        }
        EXPECT_EQ(buracos, 0u) << c.entrada << "->" << c.saida;
        // O degrau chega à metade depois do atraso do reamostrador, que soma na voz.
        EXPECT_LE(antes_da_metade * 1000 / c.saida, 16u) << c.entrada << "->" << c.saida;
    }
    // Equal rates are a success that holds no converter, so a caller must check both the result
    // and the optional inside it.
    auto igual = preparar_conversao_taxa(8000, 8000);
    ASSERT_TRUE(igual.ok());
    EXPECT_FALSE(igual->has_value());
    // A rate of zero is an error. The message must begin with this text and be longer than it, so
    // that a cause follows.
    auto zero = preparar_conversao_taxa(0, 8000);
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.erro().rfind("Não foi possível preparar a conversão de 0Hz para 8000Hz: ", 0), 0u) << zero.erro();
    EXPECT_GT(zero.erro().size(), std::string("Não foi possível preparar a conversão de 0Hz para 8000Hz: ").size());
}

/// Uma plataforma com um microfone na configuração dada, já aberto.
struct MicrofoneAberto {
    explicit MicrofoneAberto(ConfiguracaoFluxo c) : p(PlataformaAudioFalsa::com_padroes(c)) {
        auto aberta = abrir_captura_audio(*p, std::nullopt);
        EXPECT_TRUE(aberta.ok()) << aberta.erro();
        captura.emplace(std::move(*aberta));
        // This pointer is for use while captura is alive: releasing captura also ends the stream.
        fluxo = p->fluxo(Direcao::captura);
    }
    template <class T>
    void alimentar(std::vector<T> dados) { fluxo->capturar(std::span<const T>(dados)); }
    // Takes what is queued without waiting; samples of an unfinished frame stay behind.
    std::vector<Quadro> recebidos() {
        std::vector<Quadro> r;
        while (auto q = captura->receptor.tentar_receber()) r.push_back(std::move(*q));
        return r;
    }
    std::shared_ptr<PlataformaAudioFalsa> p;
    std::optional<Captura> captura;
    testes::FluxoFalso* fluxo = nullptr;
};

TEST(Captura, SemConversorADezesseisBits) {
    MicrofoneAberto mic({8000, 1, FormatoAmostra::F32});
    ASSERT_TRUE(mic.fluxo->iniciado());
    // 320 samples make two frames. The first four test the limits: 1.5 and -1.5 are clipped to
    // 32767 and -32767, and NaN becomes 0.
    std::vector<float> dados(320, 0.5f);
    dados[0] = 1.5f;
    dados[1] = -1.5f;
    dados[2] = std::nanf("");
    dados[3] = -1.0f;
    mic.alimentar(dados);
    auto quadros = mic.recebidos();
    ASSERT_EQ(quadros.size(), 2u);
    EXPECT_EQ(quadros[0].size(), 160u);
    EXPECT_EQ(quadros[0][0], 32767);
    EXPECT_EQ(quadros[0][1], -32767);
    EXPECT_EQ(quadros[0][2], 0);
    EXPECT_EQ(quadros[0][3], -32767);
    // 0.5 * 32767 is 16383.5, and the fraction is cut off, not rounded up.
    EXPECT_EQ(quadros[1][159], 16383);

    // Estéreo: a média por quadro (0,5 e 0,25 dão 0,375 → 12287).
    MicrofoneAberto estereo({8000, 2, FormatoAmostra::F32});
    std::vector<float> intercalado;
    for (int i = 0; i < 160; ++i) intercalado.insert(intercalado.end(), {0.5f, 0.25f});
    estereo.alimentar(intercalado);
    auto q = estereo.recebidos();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0], Quadro(160, 12287));

    // 16 bits: -32768 sai como -32767.
    MicrofoneAberto i16({8000, 1, FormatoAmostra::I16});
    EXPECT_EQ(i16.fluxo->configuracao().formato, FormatoAmostra::I16);
    // The 16-bit range is kept symmetric, so the lowest value moves up by one.
    i16.alimentar(std::vector<std::int16_t>(160, -32768));
    auto qi = i16.recebidos();
    ASSERT_EQ(qi.size(), 1u);
    EXPECT_EQ(qi[0], Quadro(160, -32767));
}

TEST(Captura, ConvertidaEmBlocosDaTaxaDoDispositivo) {
    // A block at 48000 Hz is 960 samples. The first 512 are not enough; the second 512 make 1024,
    // which gives one frame and leaves 64 waiting.
    MicrofoneAberto mic48({48000, 1, FormatoAmostra::F32});
    mic48.alimentar(std::vector<float>(512, 0.1f));
    EXPECT_TRUE(mic48.recebidos().empty());
    mic48.alimentar(std::vector<float>(512, 0.1f));
    EXPECT_EQ(mic48.recebidos().size(), 1u);

    // At 44100 Hz the block is 882 samples, exactly two callbacks of 441, so a frame appears on
    // every second one.
    MicrofoneAberto mic44({44100, 1, FormatoAmostra::F32});
    std::vector<std::size_t> por_retorno;
    for (int i = 0; i < 6; ++i) {
        mic44.alimentar(std::vector<float>(441, 0.1f));
        por_retorno.push_back(mic44.recebidos().size());
    }
    EXPECT_EQ(por_retorno, (std::vector<std::size_t>{0, 1, 0, 1, 0, 1}));
}

TEST(Captura, AdiarOQuadroSoCortaSilencio) {
    MicrofoneAberto mic({8000, 1, FormatoAmostra::I16});
    // Builds a signal from pairs of length and value, such as 60 zeros followed by 40 samples of
    // 1000.
    auto juntar = [](std::initializer_list<std::pair<std::size_t, std::int16_t>> partes) {
        std::vector<std::int16_t> v;
        for (auto [n, valor] : partes) v.insert(v.end(), n, valor);
        return v;
    };
    mic.alimentar(juntar({{60, 0}, {40, 1000}}));
    EXPECT_EQ(mic.captura->receptor.parcial(), 100u);
    EXPECT_EQ(mic.captura->receptor.maior_pedaco(), 100u);
    // Reading the largest chunk also resets it, so the second reading gives 0.
    EXPECT_EQ(mic.captura->receptor.maior_pedaco(), 0u);
    // O silêncio do começo sai: o quadro fica pronto 60 amostras mais tarde.
    mic.captura->receptor.adiar_quadro(60);
    // Of the 100 waiting samples the 60 zeros were cut, leaving 40, and these 60 bring the count
    // back to 100. Without the cut there would be 160 and the frame would already be out.
    mic.alimentar(juntar({{60, 5}}));
    EXPECT_EQ(mic.captura->receptor.parcial(), 100u);
    EXPECT_TRUE(mic.recebidos().empty());
    mic.alimentar(juntar({{60, 5}}));
    auto quadros = mic.recebidos();
    ASSERT_EQ(quadros.size(), 1u);
    EXPECT_EQ(quadros[0], Quadro(juntar({{40, 1000}, {120, 5}})));
    EXPECT_EQ(mic.captura->receptor.parcial(), 0u);
    // Som no começo do quadro fica: nada sai, e o quadro fica pronto na hora de sempre.
    mic.alimentar(juntar({{50, 1000}}));
    mic.captura->receptor.adiar_quadro(30);
    // The waiting frame starts with sound, so the request to delay removed nothing: 50 + 110
    // reaches 160 on time.
    mic.alimentar(juntar({{110, 5}}));
    quadros = mic.recebidos();
    ASSERT_EQ(quadros.size(), 1u);
    EXPECT_EQ(quadros[0], Quadro(juntar({{50, 1000}, {110, 5}})));
}

TEST(Captura, FilaFechaQuandoOFluxoESolto) {
    MicrofoneAberto mic({8000, 1, FormatoAmostra::F32});
    mic.alimentar(std::vector<float>(160, 0.0f));
    // The receiver is moved out so that it outlives the capture, whose release closes the queue
    // from the other side.
    ReceptorQuadros receptor = std::move(mic.captura->receptor);
    EXPECT_FALSE(receptor.fechado());
    mic.captura.reset();
    EXPECT_EQ(mic.p->vivos(), 0u);
    // O que entrou antes de fechar ainda sai; depois, fechada sem esperar o prazo.
    EXPECT_TRUE(receptor.receber_bloqueante(10s).has_value());
    EXPECT_FALSE(receptor.receber_bloqueante(10s).has_value());
    EXPECT_TRUE(receptor.fechado());
}

TEST(Captura, FalhasNaOrdemDosPassos) {
    auto p = PlataformaAudioFalsa::com_padroes();
    auto erro = [&] {
        auto r = abrir_captura_audio(*p, std::nullopt);
        return r.ok() ? std::string("ok") : r.erro();
    };
    auto& mic = p->lista[C][0];
    // Errors are added from the last step back to the first, and earlier ones are left in place.
    // Each new message therefore proves that its step runs before those already failing: device,
    // configuration, conversion, creation, start.
    mic.erro_iniciar = "dispositivo ocupado";
    EXPECT_EQ(erro(), "Não foi possível iniciar a captura: dispositivo ocupado");
    // Here the stream had been created before the start failed, and it must not stay open.
    EXPECT_EQ(p->vivos(), 0u);
    mic.erro_criar = ErroFluxo{false, "acesso negado"};
    EXPECT_EQ(erro(), "Não foi possível abrir o microfone: acesso negado");
    // The flag set to true means an unsupported format. The message then names the format
    // requested, not the platform's text.
    mic.erro_criar = ErroFluxo{true, "formato"};
    EXPECT_EQ(erro(), "Formato de áudio não suportado no microfone: F32");
    mic.configuracao.taxa = 0;
    EXPECT_EQ(erro().rfind("Não foi possível preparar a conversão de 0Hz para 8000Hz: ", 0), 0u);
    mic.erro_configuracao = "servidor caiu";
    EXPECT_EQ(erro(), "Não foi possível ler a configuração do microfone: servidor caiu");
    p->padrao[C] = std::nullopt;
    EXPECT_EQ(erro(), "Nenhum microfone disponível.");
    EXPECT_EQ(p->vivos(), 0u);
}

TEST(Captura, FormatoQueNaoEI16NemF32AbreEmF32) {
    MicrofoneAberto mic({48000, 2, FormatoAmostra::I24});
    ASSERT_NE(mic.fluxo, nullptr);
    // The format is replaced, but the device's own rate and channel count are kept.
    EXPECT_EQ(mic.fluxo->configuracao().formato, FormatoAmostra::F32);
    EXPECT_EQ(mic.fluxo->configuracao().taxa, 48000u);
    EXPECT_EQ(mic.fluxo->configuracao().canais, 2u);
}

struct AltoFalanteAberto {
    // The first configuration is for the microphone, which these tests do not use; c is the one
    // for the output.
    explicit AltoFalanteAberto(ConfiguracaoFluxo c, std::chrono::milliseconds limite = atraso_maximo_saida)
        : p(PlataformaAudioFalsa::com_padroes({8000, 1, FormatoAmostra::F32}, c)) {
        auto aberto = abrir_saida_audio(*p, std::nullopt, limite);
        EXPECT_TRUE(aberto.ok()) << aberto.erro();
        reprodutor.emplace(std::move(*aberto));
        fluxo = p->fluxo(Direcao::reproducao);
    }
    template <class T>
    std::vector<T> tocar(std::size_t n) {
        // The buffer starts at 77, so a sample the stream failed to write would be noticed.
        std::vector<T> buffer(n, T(77));
        fluxo->tocar(std::span<T>(buffer));
        return buffer;
    }
    std::shared_ptr<PlataformaAudioFalsa> p;
    std::optional<Reprodutor> reprodutor;
    testes::FluxoFalso* fluxo = nullptr;
};

TEST(Reproducao, FilaVaziaTocaSilencio) {
    AltoFalanteAberto f32({48000, 2, FormatoAmostra::F32});
    EXPECT_EQ(f32.tocar<float>(1920), std::vector<float>(1920, 0.0f));
    AltoFalanteAberto i16({8000, 1, FormatoAmostra::I16});
    // 161 samples are one more than a frame, so silence does not depend on whole frames being
    // asked for.
    EXPECT_EQ(i16.tocar<std::int16_t>(161), std::vector<std::int16_t>(161, 0));
}

TEST(Reproducao, QuadroCurtoTocaEmTodosOsCanais) {
    AltoFalanteAberto alto({8000, 2, FormatoAmostra::I16});
    ASSERT_TRUE(alto.reprodutor->emissor.enviar(Quadro{100, 200, 300, 400, 500, 600, -32768}));
    EXPECT_EQ(alto.reprodutor->pendentes(), 7u);
    // 20 values in stereo are 10 instants: the seven queued samples appear on both channels, with
    // -32768 raised to -32767, and the other three instants are silent.
    auto tocado = alto.tocar<std::int16_t>(20);
    EXPECT_EQ(tocado, (std::vector<std::int16_t>{100, 100, 200, 200, 300, 300, 400, 400, 500, 500, 600, 600,
                                                 -32767, -32767, 0, 0, 0, 0, 0, 0}));
}

TEST(Reproducao, ConverteParaATaxaDoDispositivoELimitaOAtraso) {
    AltoFalanteAberto alto({48000, 2, FormatoAmostra::F32});
    // 300 ms esperando com limite de 200 ms: os 100 ms mais antigos saem.
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(alto.reprodutor->emissor.enviar(Quadro(160, 16384)));
    // 15 frames of 160 are 2400 samples, or 300 ms at 8000 Hz. Sending does not trim the queue;
    // the limit is applied when the device asks for sound.
    EXPECT_EQ(alto.reprodutor->pendentes(), 2400u);
    auto tocado = alto.tocar<float>(2 * 960);
    // The limit of 200 ms is 1600 samples, so 800 are dropped, and the 20 ms just played used up
    // another 160, which leaves 1440.
    EXPECT_EQ(alto.reprodutor->pendentes(), 1600u - 160u);
    for (std::size_t i = 0; i < tocado.size(); i += 2) EXPECT_EQ(tocado[i], tocado[i + 1]);
    // Depois do atraso do filtro, o nível de entrada.
    auto seguinte = alto.tocar<float>(2 * 960);
    EXPECT_NEAR(seguinte.back(), 16384.0f / 32767.0f, 0.01f);

    // Solto o fluxo, enviar falha.
    EmissorQuadros emissor = std::move(alto.reprodutor->emissor);
    alto.reprodutor.reset();
    EXPECT_FALSE(emissor.enviar(Quadro(160, 1)));
}

TEST(Reproducao, OUltimoQuadroSaiDoConversorSemEsperarOProximo) {
    AltoFalanteAberto alto({48000, 1, FormatoAmostra::F32});
    ASSERT_TRUE(alto.reprodutor->emissor.enviar(Quadro(160, 16384)));
    // Nada mais chega (espera, fim da fala): o quadro inteiro ainda toca, com o atraso do filtro.
    std::size_t com_som = 0;
    // One frame becomes 960 samples at 48000 Hz. Six requests of that size leave room for the
    // filter delay, and at least 900 samples near 0.5 show that the end of the frame was not held
    // back.
    for (int i = 0; i < 6; ++i)
        for (float v : alto.tocar<float>(960)) com_som += std::abs(v - 0.5f) < 0.05f;
    EXPECT_GE(com_som, 900u);
}

TEST(Reproducao, FalhasNaOrdemDosPassos) {
    auto p = PlataformaAudioFalsa::com_padroes();
    auto erro = [&] {
        auto r = abrir_saida_audio(*p, std::nullopt);
        return r.ok() ? std::string("ok") : r.erro();
    };
    auto& alto = p->lista[R][0];
    // The unmodified platform opens correctly, so the failures below come from the injected
    // errors. These pile up from the last step to the first, as in the capture test.
    EXPECT_EQ(erro(), "ok");
    alto.erro_iniciar = "x";
    EXPECT_EQ(erro(), "Não foi possível iniciar a reprodução: x");
    alto.erro_criar = ErroFluxo{false, "y"};
    EXPECT_EQ(erro(), "Não foi possível abrir a saída de áudio: y");
    alto.erro_criar = ErroFluxo{true, "z"};
    EXPECT_EQ(erro(), "Formato de áudio não suportado na saída: F32");
    alto.erro_configuracao = "w";
    EXPECT_EQ(erro(), "Não foi possível ler a configuração da saída: w");
    p->padrao[R] = std::nullopt;
    EXPECT_EQ(erro(), "Nenhuma saída de áudio disponível.");
    EXPECT_EQ(p->vivos(), 0u);
}

TEST(TesteAudio, TabelaDeNivel) {
    // The expected values fit a decibel scale 60 dB deep: 1000 is about 30.3 dB below full scale,
    // and 29.7 / 60 gives 49. An empty frame counts as silence, and -32768 stays at 100.
    struct Caso {
        Quadro quadro;
        std::uint32_t nivel;
    } casos[] = {
        {{}, 0},
        {Quadro(160, 0), 0},
        {Quadro(160, 100), 16},
        {Quadro(160, 1000), 49},
        {Quadro(160, 32767), 100},
        {Quadro(160, -32768), 100},
    };
    for (const auto& c : casos) EXPECT_EQ(nivel_quadro(c.quadro), c.nivel) << c.quadro.size();
}

TEST(TesteAudio, EnvelopeDoTom) {
    Quadro tom = gerar_tom_de_teste();
    ASSERT_EQ(tom.size(), 4000u);
    EXPECT_EQ(tom[0], 0);
    // The tone must fade to almost nothing by its last samples, since an abrupt end would be heard
    // as a click.
    for (std::size_t i = 3990; i < 4000; ++i) EXPECT_LE(std::abs(tom[i]), 250) << i;
    EXPECT_LE(std::abs(tom[3999]), 30);
    auto [menor, maior] = std::minmax_element(tom.begin(), tom.end());
    EXPECT_GE(*menor, -9174);
    EXPECT_EQ(*maior, 9174);
}

TEST(TesteAudio, MedidorSegueOMicrofoneEParaZerado) {
    auto p = PlataformaAudioFalsa::com_padroes({8000, 1, FormatoAmostra::I16});
    EXPECT_EQ(nivel_microfone(), 0u);
    // A blank name means the default device, as it does in the device choice.
    ASSERT_TRUE(iniciar_teste_microfone(p, "  ").ok());
    EXPECT_EQ(p->ultimo_aberto(Direcao::captura), "mic");
    auto* fluxo = p->fluxo(Direcao::captura);
    ASSERT_NE(fluxo, nullptr);
    // O medidor serve o laço do microfone: o quadro sai no atendimento seguinte, e a espera
    // acorda a cada atendimento.
    EXPECT_EQ(p->lacos_vivos(), 1u);
    std::vector<std::int16_t> mil(160, 1000);
    fluxo->capturar(std::span<const std::int16_t>(mil));
    // The level is updated by the meter and not by capturar itself, so the test waits for it. 49
    // is the table's value for samples of 1000.
    EXPECT_TRUE(p->esperar([] { return nivel_microfone() == 49; }));

    // Um segundo início encerra o primeiro (o microfone dele fecha) antes de abrir o seu.
    ASSERT_TRUE(iniciar_teste_microfone(p, std::nullopt).ok());
    EXPECT_EQ(p->vivos(), 1u);
    EXPECT_EQ(p->lacos_vivos(), 1u);
    // The first meter had reached 49; the new one must not start from that reading.
    EXPECT_EQ(nivel_microfone(), 0u);
    // Parar acorda o medidor na hora e o junta: microfone e laço já saíram na volta.
    parar_teste_microfone();
    EXPECT_EQ(nivel_microfone(), 0u);
    EXPECT_EQ(p->vivos(), 0u);
    EXPECT_EQ(p->lacos_vivos(), 0u);
    // Stopping again with no meter running is allowed and leaves the level at zero.
    parar_teste_microfone();
    EXPECT_EQ(nivel_microfone(), 0u);
}

TEST(TesteAudio, MedidorSemMicrofoneOuLento) {
    auto p = PlataformaAudioFalsa::com_padroes();
    p->padrao[C] = std::nullopt;
    auto sem = iniciar_teste_microfone(p, std::nullopt);
    ASSERT_FALSE(sem.ok());
    EXPECT_EQ(sem.erro(), "Nenhum microfone disponível.");

    // Abertura lenta (presa até o teste soltar, e um prazo já vencido): o início desiste; a
    // thread solta fecha o que abriu e termina sozinha.
    p->padrao[C] = p->lista[C][0].dispositivo;
    std::promise<void> liberar;
    // A shared future can be copied, so the callback keeps its own copy and stream creation stays
    // blocked until the promise is fulfilled.
    auto liberada = liberar.get_future().share();
    p->ao_criar = [liberada] { liberada.wait(); };
    // With a deadline of 0 ms and the opening blocked, the timeout does not depend on how fast the
    // machine is.
    auto lento = iniciar_teste_microfone(p, std::nullopt, 0ms);
    ASSERT_FALSE(lento.ok());
    EXPECT_EQ(lento.erro(), "O microfone não respondeu a tempo.");
    liberar.set_value();
    // The abandoned thread is still closing what it opened, so the counts below mean something
    // only after this wait.
    EXPECT_TRUE(aguardar_medidores(10s));
    EXPECT_EQ(p->vivos(), 0u);
    EXPECT_EQ(p->lacos_vivos(), 0u);
    EXPECT_EQ(nivel_microfone(), 0u);
}

}  // namespace
}  // namespace brivo::midia
