#pragma once
// O argumento `dispositivos` de tui_discar e tui_atender: o microfone e o alto-falante
// escolhidos, como objeto ou como par [microfone, alto_falante], lido antes do corpo rodar.

#include "app/comando.hpp"
#include "midia/dispositivos_audio.hpp"

#include <optional>

namespace brivo::app {

/// Nenhum quando os argumentos não são um objeto, a chave falta ou vale null (os dois
/// dispositivos são os padrões). Falha com o texto de argumento inválido da janela.
nucleo::Resultado<std::optional<midia::Dispositivos>> desserializar_dispositivos(const Chamada& chamada);

}  // namespace brivo::app
