#pragma once
// Os alvos de log do agente SIP, numa tabela só: o filtro (BRIVO_TUI_LOG) casa pelo prefixo, e o
// padrão "info,app_tui=debug" mostra o DEBUG de todos eles.

namespace brivo::sip::alvo_log {

/// As linhas gerais do aplicativo: conexão do ramal, discagem, desligamento, registro da chamada.
inline constexpr const char* aplicativo = "app_tui_lib";
/// A chamada estabelecida e os pedidos dentro dela: [chamada].
inline constexpr const char* chamada = "app_tui_lib::sip::chamada";
/// Chamadas recebidas: [entrante].
inline constexpr const char* entrante = "app_tui_lib::sip::entrante";
/// O laço de registro: [sip].
inline constexpr const char* registro = "app_tui_lib::sip::registro";

}  // namespace brivo::sip::alvo_log
