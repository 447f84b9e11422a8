#pragma once
// O filtro de log por alvo: a linguagem de diretivas e o casamento por prefixo mais longo.
//
// Um texto de filtro é uma lista de diretivas separadas por ","; pedaços vazios (ou só de
// brancos) são ignorados, então o texto vazio é a lista vazia e não habilita nada. Cada
// diretiva é um nível sozinho (vale para todo alvo) ou "alvo=nível" (vale para todo alvo
// cujo texto começa com `alvo`, comparando caracteres e não segmentos "::"). Níveis: trace,
// debug, info, warn, error e off, sem distinção de maiúsculas. Um texto com qualquer
// diretiva que não analisa é rejeitado inteiro.

#include "diagnostico/log.hpp"
#include "nucleo/resultado.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::diagnostico {

enum class ErroFiltro : std::uint8_t {
    nivel_invalido,       // "app_tui=verboso", "informacao"
    alvo_invalido,        // "=debug", "app tui=debug", "app[x]=debug"
    diretiva_malformada,  // "a=b=c"
};

struct FalhaFiltro {
    ErroFiltro tipo;
    std::string diretiva;

    /// A frase que log_nivel devolve quando um texto não analisa.
    std::string descrever() const;
};

/// Limiar "off": nenhum nível chega a ele.
inline constexpr std::uint8_t limiar_desligado = 5;

class FiltroLog {
public:
    /// Análise estrita do texto inteiro.
    static nucleo::Resultado<FiltroLog, FalhaFiltro> analisar(std::string_view texto);

    /// A diretiva de alvo com o prefixo mais longo decide; o nível sozinho só decide quando
    /// nenhuma diretiva de alvo casa; sem diretiva que se aplique, o evento não passa.
    bool habilita(std::string_view alvo, Nivel nivel) const;

    /// O nível mais verboso que alguma diretiva habilita (0 = trace … 4 = error), ou
    /// limiar_desligado quando nada passa. É o portão atômico da frente dos macros.
    std::uint8_t nivel_mais_verboso() const { return mais_verboso_; }

    /// O texto de que o filtro foi construído.
    const std::string& texto() const { return texto_; }

private:
    struct Diretiva {
        std::string alvo;
        std::uint8_t limiar;  // nível mínimo que passa; limiar_desligado = off
    };

    std::string texto_;
    std::vector<Diretiva> por_alvo_;  // do alvo mais longo ao mais curto
    std::optional<std::uint8_t> geral_;
    std::uint8_t mais_verboso_ = limiar_desligado;
};

}  // namespace brivo::diagnostico
