#pragma once
// As chamadas que o estado do aplicativo guarda: a estabelecida, a tentativa que ainda não virou
// chamada e a do par que toca à espera do usuário.

#include "api/registro_chamada.hpp"
#include "midia/midia_chamada.hpp"
#include "nucleo/canal.hpp"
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

/// Uma chamada do par que toca, do INVITE até o usuário atender ou recusar. Movida inteira da
/// fila de chamadas entrantes para quem a consome.
struct ChamadaTocando {
    /// O usuário da URI do From, ou "desconhecido".
    std::string origem;
    /// O SDP oferecido no INVITE, como texto (UTF-8 inválido trocado por U+FFFD); vazio sem corpo.
    std::string oferta;
    /// O nome de exibição, ausente quando não acrescenta nada à origem.
    std::optional<std::string> nome;
    std::shared_ptr<dialogo::DialogoServidor> dialogo;
    /// As mudanças do diálogo (precoce, confirmado, encerrado) e os pedidos do par nele.
    nucleo::ReceptorFila<dialogo::EventoDialogo> estados_dialogo;
    /// Tocou o tempo máximo sem resposta final e recebeu 480: gravado (release) antes da recusa,
    /// lido (acquire) por quem acha o diálogo encerrado, para registrar a chamada não atendida.
    std::shared_ptr<std::atomic<bool>> expirou = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace brivo::sip
