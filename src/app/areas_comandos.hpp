#pragma once
// Interno do módulo app: cada área declara aqui a sua lista de comandos, definida no seu
// próprio arquivo comandos_*.cpp; tabela_comandos.cpp junta as listas.

#include "app/comando.hpp"

#include <span>

namespace brivo::app {

/// log_linhas, log_texto, log_limpar, log_nivel, log_registrar.
std::span<const DefinicaoComando> comandos_log();
/// tray_situacao, definir_inicio_automatico, inicio_automatico_habilitado, tui_pendente.
std::span<const DefinicaoComando> comandos_aplicativo();
/// Os comandos do painel (entrada, sessão, usuário, contatos, histórico).
std::span<const DefinicaoComando> comandos_painel();
/// tui_dispositivos e os testes de microfone e de alto-falante.
std::span<const DefinicaoComando> comandos_audio();
/// sip_conectar, sip_estado, sip_desconectar, sip_sondar, sip_testar.
std::span<const DefinicaoComando> comandos_sip();
/// tui_discar, tui_estado_chamada, tui_desligar, tui_dtmf, tui_mudo, tui_espera, tui_transferir.
std::span<const DefinicaoComando> comandos_chamada();
/// tui_tocando, tui_atender, tui_recusar.
std::span<const DefinicaoComando> comandos_entrante();

}  // namespace brivo::app
