#pragma once
// O que a mídia pede ao servidor de som, numa interface pequena: a implementação de verdade
// fala com o PulseAudio (e com o PipeWire, pelo pipewire-pulse) em src/plataforma; os testes
// de unidade usam uma falsa, que roteiriza tamanhos de buffer, formatos, taxas e falhas.

#include "nucleo/resultado.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::midia {

enum class Direcao { captura, reproducao };

/// Os formatos de amostra que um dispositivo pode ter. Um fluxo só abre em I16 ou F32.
enum class FormatoAmostra { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

std::string_view nome_formato(FormatoAmostra formato);

/// A configuração própria de um dispositivo numa direção.
struct ConfiguracaoFluxo {
    std::uint32_t taxa = 0;
    std::uint16_t canais = 0;
    FormatoAmostra formato = FormatoAmostra::F32;
};

/// Um dispositivo como o servidor o identifica, com o nome que as configurações de som do
/// desktop mostram (nenhum quando não pôde ser lido).
struct Dispositivo {
    std::string id;
    std::optional<std::string> nome;
};

/// O que um fluxo chama nas threads de áudio. Amostras intercaladas, `dados.size()` amostras
/// (quadros × canais). As funções de dados nunca bloqueiam, alocam, registram log nem lançam.
/// `erro` recebe o texto de um erro do fluxo informado pelo servidor; também não registra
/// nada ali: só guarda, para quem está fora da thread de áudio registrar.
class RetornosFluxo {
public:
    virtual ~RetornosFluxo() = default;
    virtual void capturado(std::span<const float> dados) noexcept = 0;
    virtual void capturado(std::span<const std::int16_t> dados) noexcept = 0;
    virtual void preencher(std::span<float> dados) noexcept = 0;
    virtual void preencher(std::span<std::int16_t> dados) noexcept = 0;
    /// A reprodução jogou fora as primeiras `amostras` do que `preencher` acabou de dar (o aparo
    /// da fila do servidor): elas não tocam.
    virtual void descartado(std::size_t amostras) noexcept { (void)amostras; }
    virtual void erro(std::string_view texto) noexcept = 0;
};

/// Um fluxo construído. Destruí-lo para e solta o fluxo; ao voltar do destrutor, nenhum
/// retorno roda nem rodará mais.
class FluxoAudio {
public:
    virtual ~FluxoAudio() = default;
    virtual nucleo::Resultado<void> iniciar() = 0;
};

/// Um laço do servidor de som sem thread própria: os fluxos criados nele só andam quando quem
/// o usa chama `atender` ou `abastecer`, e os retornos deles rodam ali, na thread de quem chama.
/// É para quem já acorda no ritmo do áudio (a mídia de uma chamada, a cada 20 ms): o servidor
/// manda a captura em pedaços de 1 a 2 ms, e uma thread da plataforma acordaria para cada um.
/// Uma thread só o usa; os fluxos nele são criados e soltos nessa mesma thread.
class LacoAudio {
public:
    virtual ~LacoAudio() = default;
    /// Trata, sem esperar, o que o servidor já mandou (a captura entra nos seus retornos).
    virtual void atender() = 0;
    /// `atender` e, em cada reprodução do laço, escreve um quadro de 20 ms (ou o que o servidor
    /// já pediu, se for mais); com a fila do servidor acima do alvo, o começo dele é jogado fora
    /// (`RetornosFluxo::descartado`). Chamado uma vez por quadro, logo depois de ele entrar na fila.
    /// true quando a fila do servidor ficou abaixo do alvo (o dispositivo toca mais rápido que o
    /// tique): quem serve põe na fila mais um quadro (do buffer de jitter, ou nenhum, e o que
    /// toca é silêncio) e chama `abastecer` de novo, para a fila não secar.
    virtual bool abastecer() = 0;
    /// A conexão com o servidor de som caiu (ele parou ou reiniciou) ou um fluxo do laço falhou:
    /// nada mais anda neste laço. Quem o serve solta os fluxos e o laço e abre outros num laço
    /// novo. Lido depois de `atender` ou `abastecer`, que é quando o laço fica sabendo.
    virtual bool perdido() const { return false; }
};

struct ErroFluxo {
    /// O servidor recusou o formato de amostra pedido.
    bool formato_recusado = false;
    std::string texto;
};

class PlataformaAudio {
public:
    virtual ~PlataformaAudio() = default;

    /// Os dispositivos da direção, na ordem do servidor, sem os monitores; nenhum quando o
    /// servidor recusa a lista. Pergunta de novo a cada chamada.
    virtual std::optional<std::vector<Dispositivo>> dispositivos(Direcao direcao) = 0;
    /// O dispositivo padrão do sistema na direção, ou nenhum.
    virtual std::optional<Dispositivo> dispositivo_padrao(Direcao direcao) = 0;
    virtual nucleo::Resultado<ConfiguracaoFluxo> configuracao_padrao(const Dispositivo& dispositivo,
                                                                     Direcao direcao) = 0;
    /// Um laço novo, já conectado ao servidor, para fluxos servidos pela thread que o chama;
    /// nulo quando a plataforma não tem (os fluxos ficam então nas threads dela).
    virtual std::shared_ptr<LacoAudio> criar_laco() = 0;
    /// Constrói (sem iniciar) um fluxo com `configuracao`, cujo formato já é I16 ou F32, e
    /// buffers de cerca de 20 ms, no `laco` dado (criado por esta plataforma) ou, sem ele, numa
    /// thread da plataforma. Os retornos vivem enquanto o fluxo viver.
    virtual nucleo::Resultado<std::unique_ptr<FluxoAudio>, ErroFluxo> criar_fluxo(
        const Dispositivo& dispositivo, Direcao direcao, const ConfiguracaoFluxo& configuracao,
        std::shared_ptr<RetornosFluxo> retornos, LacoAudio* laco) = 0;
    /// Pede ao sistema escalonamento de tempo real para a thread que chama, a que serve um laço
    /// e acorda a cada quadro: com a máquina carregada, uma thread comum acorda tarde e o
    /// alto-falante fica sem som. Onde o sistema não tem como dar ou recusa, nada muda (só uma
    /// linha de depuração no log). Bloqueia no máximo um prazo curto.
    virtual void pedir_tempo_real() {}
};

}  // namespace brivo::midia
