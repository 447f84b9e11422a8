#pragma once
// Os dispositivos de áudio como a interface os vê: pelo nome, com o padrão do sistema marcado;
// e a volta, de um nome escolhido para um dispositivo. Cada chamada pergunta de novo ao
// servidor, então um fone plugado entre duas chamadas já aparece na segunda.

#include "midia/plataforma_audio.hpp"

#include <optional>
#include <string>
#include <vector>

namespace brivo::midia {

struct DispositivoAudio {
    std::string nome;
    bool padrao = false;
};

/// Os dispositivos escolhidos para uma chamada; ausente (ou em branco) é o padrão.
struct Dispositivos {
    std::optional<std::string> microfone;
    std::optional<std::string> alto_falante;
};

/// Nunca falha: o que o servidor recusa encurta ou esvazia a lista.
std::vector<DispositivoAudio> listar_dispositivos(PlataformaAudio& plataforma, Direcao direcao);

/// O primeiro dispositivo cujo nome é exatamente `nome` (sem aparar, diferenciando
/// maiúsculas); sem nome, em branco ou sem nenhum igual, o padrão do sistema; nenhum quando
/// nem padrão há.
std::optional<Dispositivo> buscar_dispositivo(PlataformaAudio& plataforma, const std::optional<std::string>& nome,
                                              Direcao direcao);

/// Só espaços (ou vazio)?
bool em_branco(std::string_view texto);

}  // namespace brivo::midia
