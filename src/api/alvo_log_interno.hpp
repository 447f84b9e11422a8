#pragma once
// O alvo de log das linhas "[painel]" e "[cdr]" que o cliente do painel escreve: o do núcleo do
// aplicativo, como o filtro padrão ("info,app_tui=debug") as espera.

namespace brivo::api {

inline constexpr const char* alvo_log = "app_tui_lib";

}  // namespace brivo::api
