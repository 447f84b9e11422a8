#pragma once
// As chamadas que o estado do aplicativo guarda: a estabelecida e a tentativa que ainda não virou
// chamada. A do par que toca à espera do usuário é da recepção (sip/recepcao.hpp).

#include "api/registro_chamada.hpp"
#include "midia/midia_chamada.hpp"
#include "sip/dialogo/camada.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace brivo::sip {

/// A chamada estabelecida: a mídia que roda e o diálogo INVITE dela — o nosso numa chamada
/// feita, o do par numa atendida (sempre exatamente um dos dois). Quem precisa da chamada
/// copia o handle; a mídia vive até o seu token ser cancelado.
struct ChamadaAtual {
    std::shared_ptr<midia::MidiaChamada> midia;
    std::shared_ptr<dialogo::DialogoCliente> dialogo_saida;
    std::shared_ptr<dialogo::DialogoServidor> dialogo_entrada;
    /// O registro no painel desta chamada (o da tentativa, numa chamada feita): quem a encerra
    /// o fecha, esteja o id dele no slot ou não.
    std::shared_ptr<api::RegistroChamada> registro = std::make_shared<api::RegistroChamada>();

    /// O diálogo da chamada, de qualquer lado.
    std::shared_ptr<dialogo::DialogoConvite> dialogo() const {
        if (dialogo_saida) return dialogo_saida;
        return dialogo_entrada;
    }
};

/// A chamada feita que ainda não foi atendida nem acabou. A tarefa da discagem reconhece a sua
/// tentativa pela identidade de `cancelada`, não pelo número.
struct DiscagemPendente {
    std::string numero;
    std::shared_ptr<dialogo::DialogoCliente> dialogo_saida;
    /// Gravado com release por quem desliga a tentativa; lido com acquire pela tarefa da discagem.
    std::shared_ptr<std::atomic<bool>> cancelada = std::make_shared<std::atomic<bool>>(false);
    /// O registro no painel da tentativa; passa à chamada quando ela é atendida.
    std::shared_ptr<api::RegistroChamada> registro = std::make_shared<api::RegistroChamada>();
};

}  // namespace brivo::sip
