#pragma once
// A partida do log, primeira coisa que o processo faz: escolhe o filtro inicial a partir de
// BRIVO_TUI_LOG, instala filtro, captura e console e registra a linha de início.

#include "diagnostico/filtro_log.hpp"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::diagnostico {

/// A variável de ambiente do filtro inicial.
inline constexpr const char* variavel_filtro = "BRIVO_TUI_LOG";

/// Os bytes da variável, ou nenhum quando ela não está definida.
std::optional<std::string> ler_variavel_ambiente(const char* nome);

struct OpcoesLog {
    std::function<std::optional<std::string>(const char*)> ler_ambiente = ler_variavel_ambiente;
    /// stdout no aplicativo; stderr no driver sem janela; nulo = sem console.
    std::FILE* console = stdout;
};

struct FiltroInicial {
    std::string texto_lido;  // o que a linha de início nomeia
    FiltroLog filtro;        // o que vale de fato
};

/// Variável ausente ou sem UTF-8 válido: o texto padrão. Definida: o seu texto, mesmo vazio.
/// Um texto que não analisa dá o filtro padrão, sem mensagem, mas continua sendo o texto lido.
FiltroInicial escolher_filtro_inicial(std::optional<std::string> valor);

/// Instala o log uma única vez por processo e loga "[diagnostico] captura de log iniciada com
/// filtro {}". Devolve false, sem mudar nada, quando o log já tinha sido iniciado.
bool iniciar_log(const OpcoesLog& opcoes = {});

/// Se a partida já instalou o filtro recarregável (sem isso log_nivel não tem o que trocar).
bool log_iniciado();

}  // namespace brivo::diagnostico
