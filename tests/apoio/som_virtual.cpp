#include "apoio/som_virtual.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace brivo::testes {

std::vector<std::int16_t> gerar_seno(double f, std::uint32_t taxa, double amplitude, std::chrono::milliseconds duracao) {
    std::size_t n = std::size_t(taxa) * duracao.count() / 1000;
    std::vector<std::int16_t> r(n);
    for (std::size_t i = 0; i < n; ++i)
        r[i] = std::int16_t(std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * f * double(i) / taxa)));
    return r;
}

ProcessoFilho::ProcessoFilho(std::vector<std::string> argumentos) {
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : argumentos) argv.push_back(a.data());
    argv.push_back(nullptr);
    int erro = ::posix_spawnp(&pid_, argv[0], &acoes, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    if (erro != 0) {
        ADD_FAILURE() << "posix_spawnp " << argumentos[0] << ": " << std::strerror(erro);
        pid_ = -1;
    }
}

ProcessoFilho::~ProcessoFilho() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool ProcessoFilho::aguardar(std::chrono::milliseconds prazo) {
    auto fim = std::chrono::steady_clock::now() + prazo;
    while (pid_ > 0) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (std::chrono::steady_clock::now() > fim) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void ProcessoFilho::interromper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    aguardar(std::chrono::seconds(5));
}

std::unique_ptr<ProcessoFilho> tocar_no_sink(const std::filesystem::path& pasta, const std::string& sink,
                                             const std::vector<std::int16_t>& amostras, std::uint32_t taxa,
                                             const std::string& servidor) {
    auto arquivo = pasta / ("tom-" + sink + ".raw");
    std::ofstream(arquivo, std::ios::binary)
        .write(reinterpret_cast<const char*>(amostras.data()), std::streamsize(amostras.size() * 2));
    std::vector<std::string> argv{"pacat", "--playback", "--raw", "--format=s16le", "--rate=" + std::to_string(taxa),
                                  "--channels=1", "--latency-msec=100", "-d", sink, arquivo.string()};
    if (!servidor.empty()) argv.insert(argv.begin() + 1, {"-s", servidor});
    return std::make_unique<ProcessoFilho>(std::move(argv));
}

namespace {

/// Roda até o fim (no máximo 10 s); true com status 0.
bool rodar_ate_o_fim(std::vector<std::string> argv) {
    ProcessoFilho p(std::move(argv));
    return p.aguardar(std::chrono::seconds(10));
}

/// Repete `argv` (até 10 s) até ele dar certo.
bool esperar_sucesso(const std::vector<std::string>& argv) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limite) {
        if (rodar_ate_o_fim(argv)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

ServidorSomProprio::ServidorSomProprio(const std::filesystem::path& pasta)
    : pasta_(pasta / "pulse"), endereco_("unix:" + (pasta / "pulse" / "native").string()) {
    std::filesystem::create_directories(pasta_ / "run");
    EXPECT_TRUE(iniciar()) << "o PulseAudio do teste não ficou pronto";
}

ServidorSomProprio::~ServidorSomProprio() { matar(); }

void ServidorSomProprio::matar() {
    // O servidor primeiro: os fluxos que o mantinham andando caem com ele.
    servidor_.reset();
    fluxos_.clear();
}

bool ServidorSomProprio::iniciar() {
    matar();
    const auto soquete = endereco_.substr(5);
    std::filesystem::remove(soquete);
    // A pasta de execução dele é só dele (o trinco de autospawn e o resto); os clientes entram sem
    // o cookie, que ficaria na casa do teste. Fora do D-Bus de sessão: o nome org.PulseAudio1 lá
    // já é do servidor dos testes, e ele se recusaria a subir (nem o D-Bus pelo X, sem DISPLAY).
    servidor_ = std::make_unique<ProcessoFilho>(std::vector<std::string>{
        "env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "DISPLAY", "PULSE_RUNTIME_PATH=" + (pasta_ / "run").string(), "XDG_RUNTIME_DIR=" + (pasta_ / "run").string(),
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + soquete,
        "-L", "module-null-sink sink_name=mic_virtual rate=48000 channels=1",
        "-L", "module-null-sink sink_name=alto_virtual rate=48000 channels=2 "
              "sink_properties=device.description=Alto-falante_virtual",
        "-L", "module-remap-source source_name=microfone_virtual master=mic_virtual.monitor "
              "source_properties=device.description=Microfone_virtual"});
    if (!esperar_sucesso({"pactl", "-s", endereco_, "info"})) return false;
    if (!rodar_ate_o_fim({"pactl", "-s", endereco_, "set-default-sink", "alto_virtual"}) ||
        !rodar_ate_o_fim({"pactl", "-s", endereco_, "set-default-source", "microfone_virtual"}))
        return false;
    // Como em scripts/servicos-de-teste.sh: um fluxo de baixa latência em cada sink o mantém
    // andando em passos de 10 ms, e o bloco de 2 s que o sink ocioso começou precisa acabar.
    for (const char* sink : {"mic_virtual", "alto_virtual"})
        fluxos_.push_back(std::make_unique<ProcessoFilho>(std::vector<std::string>{
            "pacat", "-s", endereco_, "--playback", "--raw", "--latency-msec=10", "-d", sink, "/dev/zero"}));
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::string saida;
        const std::string comando = "pactl -s '" + endereco_ + "' list short sinks 2>/dev/null";
        if (FILE* p = ::popen(comando.c_str(), "r")) {
            char linha[512];
            while (std::fgets(linha, sizeof linha, p)) saida += linha;
            ::pclose(p);
        }
        std::size_t andando = 0;
        for (std::size_t i = saida.find("RUNNING"); i != std::string::npos; i = saida.find("RUNNING", i + 1)) ++andando;
        if (andando >= 2) break;
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    return true;
}

namespace {

std::uintmax_t tamanho(const std::filesystem::path& arquivo) {
    std::error_code erro;
    const auto n = std::filesystem::file_size(arquivo, erro);
    return erro ? 0 : n;
}

/// Espera o arquivo chegar a `bytes`, no máximo `prazo`.
bool esperar_tamanho(const std::filesystem::path& arquivo, std::uintmax_t bytes, std::chrono::milliseconds prazo) {
    const auto fim = std::chrono::steady_clock::now() + prazo;
    while (tamanho(arquivo) < bytes) {
        if (std::chrono::steady_clock::now() > fim) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

std::vector<std::int16_t> gravar_alto_falante(const std::filesystem::path& pasta, int canais,
                                              const std::function<void()>& acao) {
    using namespace std::chrono;
    auto gravado = pasta / "alto_virtual.raw";
    ProcessoFilho gravador({"parecord", "--raw", "--format=s16le", "--rate=48000", "--channels=" + std::to_string(canais),
                            "--latency-msec=20", "-d", "alto_virtual.monitor", gravado.string()});
    // O monitor anda no relógio do sink: o arquivo cresce o tanto de tempo que já foi gravado.
    const auto bytes_por_ms = std::uintmax_t(48 * 2 * canais);
    // A ação começa com 300 ms já no arquivo, não depois de uma espera fixa: com a máquina
    // carregada o parecord leva mais que isso para conectar, e o começo do som se perderia.
    EXPECT_TRUE(esperar_tamanho(gravado, 300 * bytes_por_ms, 10s)) << "o parecord não começou a gravar";
    const auto inicio = steady_clock::now();
    const auto antes = tamanho(gravado);
    acao();
    // E termina com o tempo da ação e mais 200 ms no arquivo: o parecord escreve atrasado o tanto
    // que a máquina o atrasa, e parado antes o fim do som ficaria de fora.
    const auto decorrido = duration_cast<milliseconds>(steady_clock::now() - inicio + 200ms);
    EXPECT_TRUE(esperar_tamanho(gravado, antes + std::uintmax_t(decorrido.count()) * bytes_por_ms, 10s))
        << "o parecord não gravou até o fim da ação";
    gravador.interromper();
    return ler_s16(gravado);
}

std::vector<std::int16_t> ler_s16(const std::filesystem::path& arquivo) {
    std::ifstream entrada(arquivo, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(entrada)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> r(bytes.size() / 2);
    std::memcpy(r.data(), bytes.data(), r.size() * 2);
    return r;
}

double frequencia(const std::vector<std::int16_t>& a, std::uint32_t taxa) {
    if (a.size() < 2) return 0;
    std::size_t primeira = 0, ultima = 0, subidas = 0;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i - 1] < 0 && a[i] >= 0) {
            if (subidas == 0) primeira = i;
            ultima = i;
            ++subidas;
        }
    }
    if (subidas < 2) return 0;
    return double(subidas - 1) * taxa / double(ultima - primeira);
}

std::size_t blocos_fora_da_frequencia(const std::vector<std::int16_t>& a, std::uint32_t taxa, double esperada) {
    std::size_t bloco = taxa / 50, fora = 0;
    for (std::size_t i = 0; i + bloco <= a.size(); i += bloco) {
        std::vector<std::int16_t> b(a.begin() + i, a.begin() + i + bloco);
        if (std::abs(frequencia(b, taxa) - esperada) > 0.03 * esperada) ++fora;
    }
    return fora;
}

double rms(const std::vector<std::int16_t>& a) {
    if (a.empty()) return 0;
    double soma = 0;
    for (auto s : a) soma += double(s) * s;
    return std::sqrt(soma / a.size());
}

std::vector<std::int16_t> trecho_com_sinal(const std::vector<std::int16_t>& a, std::uint32_t taxa, double limiar) {
    std::size_t bloco = taxa / 50, inicio = a.size(), fim = 0;
    for (std::size_t i = 0; i + bloco <= a.size(); i += bloco) {
        std::vector<std::int16_t> b(a.begin() + i, a.begin() + i + bloco);
        if (rms(b) > limiar) {
            inicio = std::min(inicio, i);
            fim = i + bloco;
        }
    }
    if (inicio >= fim) return {};
    return {a.begin() + inicio, a.begin() + fim};
}

ModuloPulse::ModuloPulse(const std::string& argumentos) {
    std::string comando = "pactl load-module " + argumentos;
    if (FILE* p = ::popen(comando.c_str(), "r")) {
        char linha[64] = {};
        if (std::fgets(linha, sizeof linha, p)) {
            std::string s = linha;
            while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
            if (!s.empty()) indice_ = s;
        }
        ::pclose(p);
    }
}

ModuloPulse::~ModuloPulse() {
    if (!indice_) return;
    ProcessoFilho descarregar({"pactl", "unload-module", *indice_});
    descarregar.aguardar(std::chrono::seconds(5));
}

}  // namespace brivo::testes
