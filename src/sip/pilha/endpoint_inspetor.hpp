#pragma once
// O gancho por onde passa toda mensagem que a pilha envia e recebe, e a ligação dele com o
// log de pacotes SIP do diagnóstico.

#include "sip/pilha/mensagem.hpp"
#include "sip/pilha/transporte.hpp"

#include <memory>
#include <string_view>

namespace brivo::sip::pilha {

class InspetorMensagens {
public:
    virtual ~InspetorMensagens() = default;
    /// Logo antes de enviar; `bruto` é exatamente o que vai para o fio.
    virtual void enviada(const Mensagem& m, std::string_view bruto, const EnderecoTransporte& destino) = 0;
    /// Depois de ler; `bruto` é o que veio do fio.
    virtual void recebida(const Mensagem& m, std::string_view bruto, const EnderecoTransporte& origem) = 0;
};

/// O inspetor do log de pacotes (TRACE em "app_tui_lib::sip::pacotes"); sem estado.
std::shared_ptr<InspetorMensagens> inspetor_pacotes_sip();

}  // namespace brivo::sip::pilha
