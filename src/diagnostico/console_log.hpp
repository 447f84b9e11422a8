#pragma once
// A camada de console: uma linha de texto puro por evento que passou o filtro, escrita depois
// da captura. Formato: carimbo de tempo UTC, nível, alvo, ": ", a mensagem e os outros campos.
// Sem thread, sem arquivo e linha, sem códigos de cor (NO_COLOR não muda nada). Controles
// vindos no texto (quebras de linha, ESC) saem escapados: uma linha nunca forja outra. Para os
// registros simples mostra o alvo do próprio registro no lugar de "log" e omite os campos
// log.*, que só repetem o alvo e o local.

#include "diagnostico/captura_log.hpp"

#include <chrono>
#include <cstdio>
#include <string>

namespace brivo::diagnostico {

/// Para onde o console escreve: stdout no aplicativo; stderr no driver sem janela, cujo stdout
/// é das respostas JSON; nulo = sem console. O arquivo não passa a ser deste módulo.
void definir_destino_console(std::FILE* destino);

/// A linha do console, sem o "\n" final.
std::string formatar_linha_console(const EventoLog& evento, std::chrono::system_clock::time_point quando);

/// Escreve o evento no destino, numa única escrita e já descarregada; falhas de saída não são
/// relatadas.
void escrever_evento_console(const EventoLog& evento);

}  // namespace brivo::diagnostico
