/*
 * Forwards each message the SIP stack sends or receives to the diagnostic packet log, as raw text
 * with the protocol and peer address. Both directions first check that the log is active, so no
 * address is formatted in vain.
 */
#include "sip/pilha/endpoint_inspetor.hpp"

#include "diagnostico/pacotes_sip.hpp"

namespace brivo::sip::pilha {

namespace {

diagnostico::EnderecoPacote endereco_pacote(const EnderecoTransporte& e) {
    return {std::string(nome_protocolo(e.protocolo)), escrever_ip_porta(e.ip, e.porta)};
}

class InspetorPacotes final : public InspetorMensagens {
public:
    void enviada(const Mensagem&, std::string_view bruto, const EnderecoTransporte& destino) override {
        if (!diagnostico::InspetorPacotesSip::ativo()) return;
        // The callback returns a view of the caller's buffer, valid only during this call.
        inspetor_.registrar_pacote_enviado([&] { return bruto; }, endereco_pacote(destino));
    }
    void recebida(const Mensagem&, std::string_view bruto, const EnderecoTransporte& origem) override {
        if (!diagnostico::InspetorPacotesSip::ativo()) return;
        inspetor_.registrar_pacote_recebido([&] { return bruto; }, endereco_pacote(origem));
    }

private:
    diagnostico::InspetorPacotesSip inspetor_;
};

}  // namespace

std::shared_ptr<InspetorMensagens> inspetor_pacotes_sip() {
    static auto unico = std::make_shared<InspetorPacotes>();
    return unico;
}

}  // namespace brivo::sip::pilha
