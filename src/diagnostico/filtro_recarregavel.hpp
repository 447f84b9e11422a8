#pragma once
// O filtro em vigor no processo, trocável a qualquer momento enquanto outras threads logam.
//
// Quem loga lê um ponteiro atômico para um filtro imutável: nenhuma trava e nenhuma contagem
// de referências no caminho de cada linha. Filtros instalados nunca são liberados (uma thread
// pode estar no meio de habilita() num filtro antigo); para isso não crescer sem limite, um
// texto já instalado reaproveita o filtro de antes. Na prática o conjunto é o filtro da
// partida mais os quatro da verbosidade.

#include "diagnostico/filtro_log.hpp"

namespace brivo::diagnostico {

/// O filtro em vigor, ou nulo antes da primeira instalação (então nada passa).
const FiltroLog* filtro_em_vigor() noexcept;

/// Troca o filtro inteiro: cada evento é julgado pelo antigo ou pelo novo, nunca por uma
/// mistura. Ao voltar, o portão atômico dos macros já reflete o novo filtro, de modo que a
/// próxima linha de qualquer thread segue o novo filtro.
void substituir_filtro(FiltroLog novo);

}  // namespace brivo::diagnostico
