#pragma once
// O servidor de som dos testes `audio` (scripts/servicos-de-teste.sh): tocar um tom em
// mic_virtual (o Microfone_virtual o captura) e gravar o monitor do Alto-falante_virtual, com
// pacat e parecord como processos filhos, cada um parado pelo seu pid.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace brivo::testes {

/// Um seno de `frequencia` Hz com amplitude `amplitude` (0 a 1), s16 mono.
std::vector<std::int16_t> gerar_seno(double frequencia, std::uint32_t taxa, double amplitude, std::chrono::milliseconds duracao);

/// Um processo filho (busca no PATH), saída e erro descartados. Morto pelo pid no destrutor.
class ProcessoFilho {
public:
    explicit ProcessoFilho(std::vector<std::string> argumentos);
    ~ProcessoFilho();
    ProcessoFilho(const ProcessoFilho&) = delete;
    ProcessoFilho& operator=(const ProcessoFilho&) = delete;
    /// Espera terminar até `prazo`; true quando terminou com status 0.
    bool aguardar(std::chrono::milliseconds prazo);
    /// SIGINT (parecord fecha o arquivo) e espera.
    void interromper();

private:
    pid_t pid_ = -1;
};

/// Toca amostras s16 mono na taxa dada no sink `sink` (pacat), em segundo plano; no servidor
/// `servidor` (o endereço de um ServidorSomProprio) ou, sem ele, no dos testes.
std::unique_ptr<ProcessoFilho> tocar_no_sink(const std::filesystem::path& pasta, const std::string& sink,
                                             const std::vector<std::int16_t>& amostras, std::uint32_t taxa,
                                             const std::string& servidor = {});

/// Um PulseAudio só de um teste, com os dispositivos do servidor dos testes (mic_virtual, o
/// Microfone_virtual sobre ele e o Alto-falante_virtual, com os fluxos que os mantêm andando), num
/// soquete próprio: o teste o mata pelo pid e o sobe de novo sem tocar no servidor dos outros. Quem
/// deve usá-lo recebe `endereco()` em PULSE_SERVER (ou em `-s`, nas ferramentas do PulseAudio).
class ServidorSomProprio {
public:
    /// Sobe e espera ficar pronto (a falha marca o teste).
    explicit ServidorSomProprio(const std::filesystem::path& pasta);
    /// Para pelo pid o que ainda estiver de pé.
    ~ServidorSomProprio();
    ServidorSomProprio(const ServidorSomProprio&) = delete;
    ServidorSomProprio& operator=(const ServidorSomProprio&) = delete;

    const std::string& endereco() const { return endereco_; }
    /// Mata o servidor com SIGKILL (uma queda, sem despedida aos clientes) e os fluxos dele.
    void matar();
    /// Sobe de novo no mesmo soquete, com os mesmos dispositivos; true quando ficou pronto.
    bool iniciar();

private:
    std::filesystem::path pasta_;
    std::string endereco_;
    std::unique_ptr<ProcessoFilho> servidor_;
    std::vector<std::unique_ptr<ProcessoFilho>> fluxos_;
};

/// Grava o monitor do Alto-falante_virtual (s16 a 48 kHz, `canais` intercalados) enquanto
/// `acao` roda, com 300 ms antes e 200 ms depois dela, contados no que o arquivo já tem.
std::vector<std::int16_t> gravar_alto_falante(const std::filesystem::path& pasta, int canais,
                                              const std::function<void()>& acao);

/// Lê um arquivo s16 cru.
std::vector<std::int16_t> ler_s16(const std::filesystem::path& arquivo);

/// Frequência pelas passagens por zero (subindo) e rms de um trecho.
double frequencia(const std::vector<std::int16_t>& amostras, std::uint32_t taxa);
double rms(const std::vector<std::int16_t>& amostras);

/// Quantos blocos de 20 ms do trecho fogem de `esperada` por mais de 3% (um buraco ou um
/// salto no meio do som muda a frequência medida no bloco).
std::size_t blocos_fora_da_frequencia(const std::vector<std::int16_t>& amostras, std::uint32_t taxa, double esperada);

/// O trecho [inicio, fim) onde o sinal passa de `limiar` (por blocos de 20 ms); vazio sem sinal.
std::vector<std::int16_t> trecho_com_sinal(const std::vector<std::int16_t>& amostras, std::uint32_t taxa, double limiar);

/// pactl load-module; o índice do módulo, que o destrutor descarrega.
class ModuloPulse {
public:
    explicit ModuloPulse(const std::string& argumentos);
    ~ModuloPulse();
    bool ok() const { return indice_.has_value(); }

private:
    std::optional<std::string> indice_;
};

}  // namespace brivo::testes
